// Turns the system's requests to end into a Qt signal on the event loop, so that a bridge can
// run its exit sequence instead of dying mid-request: SIGINT and SIGTERM on Linux (through a
// self-pipe, posix/SignalWatcher.cpp), Ctrl+C, Ctrl+Break and closing the console on Windows
// (windows/SignalWatcher.cpp). On Linux SIGHUP asks the bridge to reload its settings.
#pragma once

#include <QObject>

namespace zq {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // Asks the bridge running as process pid to reload its settings (SIGHUP). False where
    // the system has no way to ask (Windows).
    static bool askToReload(qint64 pid);

signals:
    void terminationRequested(int signal);
    void reloadRequested();
};

} // namespace zq
