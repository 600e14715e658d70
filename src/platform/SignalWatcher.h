// Turns the system's requests to end into a Qt signal on the event loop, so that a bridge can
// run its exit sequence instead of dying mid-request: SIGINT and SIGTERM on Linux (through a
// self-pipe, posix/SignalWatcher.cpp), Ctrl+C, Ctrl+Break and closing the console on Windows
// (windows/SignalWatcher.cpp). A reload request is SIGHUP on Linux and, on Windows, the named
// event of this process that AskBridgeToReload (BridgeInstance.h) sets.
#pragma once

#include <QObject>

namespace zq {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // Emits at once what was asked for and not yet reported by the event loop: a bridge
    // calls it before it takes a request, so a reload asked for before the request came
    // (--set, then the request) applies to it.
    void deliverPending();

signals:
    void terminationRequested(int signal);
    void reloadRequested();
};

} // namespace zq
