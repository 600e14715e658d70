// The card processor's automation object ("ICVERIFY.APPLICATION") through the five members
// the bridge uses. On Windows it is the COM object (windows/CardProcessor.cpp); elsewhere it
// is the processor program named by platform.ini [icverify] command (posix/CardProcessor.cpp).
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

namespace zq {

class PlatformIni;

class CardProcessor : public QObject {
    Q_OBJECT
public:
    // Creates the object. When it cannot be created (no processor configured, a program that
    // does not start, no COM server) the result is empty and one stderr line says why.
    // Releasing the object ends the processor.
    static std::unique_ptr<CardProcessor> create(const PlatformIni& ini);
    // For an exit that skips the usual clean-up (a request still waiting): every processor
    // started is ended first, with the usual grace period, so none outlives the program.
    static void endAllAtExit();
    ~CardProcessor() override = default;

    // NotifierType: how the processor reports progress (the bridge sets 2).
    virtual void setNotifierType(qint16 type) = 0;
    // vNotifier: from now on the processor's progress text arrives through progressText().
    virtual void attachNotifier() = 0;
    // RequestString: the request the next Process() executes.
    virtual void setRequestString(const QString& request) = 0;
    // Process: executes RequestString and waits for the answer, at most callTimeoutMs() and
    // never past the deadline. False when the call failed; the reason is on stderr.
    // Whether the object is still of use then is isRunning(): a processor that has ended
    // is not, nor is one that did not answer in time (its late answer must never be taken
    // as the answer to a later request). One that did not answer a card request within the
    // caller's deadline should be released too.
    virtual bool Process(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) = 0;
    virtual bool isRunning() const = 0;
    // The longest one call may take; negative when the object bounds its calls itself.
    virtual int callTimeoutMs() const = 0;
    // AnswerString: the processor's answer to the last successful Process().
    virtual QString answerString() const = 0;

signals:
    // A progress text from the processor; it replaces the previous one.
    void progressText(const QString& text);
    // The processor ended between calls (it exited, was killed, its server went away), seen
    // as soon as the system tells it: the object is of no further use (isRunning() is false)
    // and why says how it ended. Emitted once. An end during Process() is that call's
    // failure instead. The object may be released from the connected slot only through a
    // queued connection.
    void ended(const QString& why);
};

} // namespace zq
