// Turns SIGINT and SIGTERM into a Qt signal on the event loop (self-pipe), so a headless
// bridge can run its exit sequence instead of dying mid-request; SIGHUP asks it to reload
// its settings.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zq {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // Asks the bridge running as process pid to reload its settings (SIGHUP).
    static bool askToReload(qint64 pid);

signals:
    void terminationRequested(int signal);
    void reloadRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace zq
