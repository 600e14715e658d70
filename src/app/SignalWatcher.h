// Turns SIGINT and SIGTERM into a Qt signal on the event loop (self-pipe), so a headless
// bridge can run its exit sequence instead of dying mid-request.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zq {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace zq
