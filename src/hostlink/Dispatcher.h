// The command dispatcher: takes one request line, runs the command its first two
// characters name, and sends the result back through the reply channel. Requests come
// from the host over the serial line and from the request box (local requests, whose
// result stays in the grid).
#pragma once

#include <QString>

#include <functional>

namespace zq {

class ActivityLog;
class ICVerifyBridge;
class LookupClient;
class ReplyChannel;
class ResultGrid;
class SerialComm;
class SettingsReader;
class TransferCommand;

// What the dispatcher shows of the request it serves; whoever keeps the window's state
// puts it there.
struct RequestDisplay {
    std::function<void(const QString&)> showRequest; // the line, its card numbers masked
    std::function<void(const QString&)> showItem;    // what a stock lookup is finding, or ""
    std::function<void()> served;                    // the request has ended
};

struct DispatcherDeps {
    RequestDisplay display;
    ResultGrid& grid;
    ReplyChannel& replies;
    const ActivityLog& log;
    SerialComm& serial;
    SettingsReader& settings;
    LookupClient& lookups;
    ICVerifyBridge& icverify;
    TransferCommand* transfer = nullptr;
};

class Dispatcher {
public:
    explicit Dispatcher(DispatcherDeps deps);

    // The line being dispatched; commands consume it token by token.
    QString sRequestLine;
    // A line has been handed over and not yet dispatched.
    bool bRequestPending = false;
    // Set at every window activation; while true, the next host line that matches no
    // command drains the serial input instead of answering with the prompt.
    bool JustInit = false;

    // Runs one request. sArg empty: the host request in sRequestLine (bRequestPending
    // set by the caller); otherwise the local request sArg. Clears sArg at the end. An
    // error raised by a command is passed on after the finishing steps have run.
    void DispatchRequest(QString& sArg);

private:
    void runCommand(const QString& code, QString& sArg);
    void fileTransfer(QString& sArg);
    void cardTransaction(QString& sArg);
    void giftCard(QString& sArg);
    void symtio(QString& sArg);
    void hubQuery(QString& sArg);
    void salesRank(QString& sArg);
    void stockLookup(QString& sArg);
    void prompt(const QString& sArg);

    DispatcherDeps m;
    QString m_boxLine; // the last line dispatched
    QString m_boxText; // how the request box shows it
};

} // namespace zq
