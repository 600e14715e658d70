// The bridge to ICVerify, the card-payment software on the same machine: finding the
// installation and its mode, starting its automation object with "I1" at every activation of
// the main window, turning card command lines into ICVerify request strings and relaying them.
// Outcomes come back as the status row (code, text) that the caller puts into the grid.
#pragma once

#include "base/PlatformIni.h"
#include "model/StatusRow.h"
#include "platform/MachineRoot.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

namespace zq {

class CardProcessor;
class Registry;

inline constexpr char kICVerifyModeKey[] = "SOFTWARE\\ICVERIFY, Inc.\\ICVERIFY for Windows\\Preferences\\Mode Section";

enum class ICVerifyMode : qint16 { NotInstalled = -1, Live = 0, Training = 1 };

// The installation directory: the newest of C:\Icverify\ICWin420, 410 and 404 that exists,
// else C:\Icverify\ICWin403 whether or not it exists.
QString FindICVerifyDir(const MachineRoot& root);
// "/e <dir> /p <dir>\icverify.set", with " /DD" appended in training mode.
QString ICVerifyStartArgs(const QString& dir, bool training);
// The start request: "I1" and the start arguments, each in double quotes.
QString ICVerifyStartRequest(const QString& startArgs);
// The ICVerify request for a card command line ("C1 A B C D $25.00 E"): the command word and
// the next six blank-separated tokens (runs of blanks skipped, missing ones empty, the rest
// ignored; a sixth token longer than two characters loses a leading "$"), each in double
// quotes, joined by commas.
QString BuildCardRequest(const QString& line);

class ICVerifyBridge : public QObject {
    Q_OBJECT
public:
    ICVerifyBridge(MachineRoot root, Registry& registry, PlatformIni ini, QObject* parent = nullptr);
    ~ICVerifyBridge() override;

    // Detection and start, run at every activation of the main window: finds the directory
    // and the mode, and starts a fresh ICVerify object with "I1". bICV is true afterwards
    // when ICVerify is installed and its object could be created. Does nothing while a call
    // to ICVerify is waiting for its answer.
    void Activate();
    // NotInstalled when the mode key cannot be opened; Training when its "Training" value
    // is the string "ON" exactly; Live otherwise.
    ICVerifyMode GetICVerifyMode();
    // Creates the object (releasing the previous one) and sends the start request built from
    // sICVStartArgs. False when the object cannot be created; a failed start request is
    // ignored.
    bool InitICVerify();

    // A card command line: builds sICVRequest and relays it when bICV, else ICV_Missing().
    StatusRow CardCommand(const QString& line);
    // "210" + ICVerify's answer, or "998" "Could not process transaction request" when the
    // call fails. After a failure the object is released; the next request starts a fresh
    // one with "I1", as it does when the object ended between requests. A request that
    // reached the object is never sent again: its failure is the answer.
    StatusRow Process_Transaction(const QString& sRequestString);
    static StatusRow ICV_Missing();

    bool bICV() const { return m_bICV; }
    // True while the processor's object is there and running: false before the first start,
    // after a failed call (until the next card request starts a fresh one) and as soon as a
    // processor ends between requests.
    bool processorUp() const { return m_processorUp; }
    const QString& sICVStartArgs() const { return m_startArgs; }
    const QString& sICVRequest() const { return m_request; }
    // The progress text ICVerify reports (shown as "ICVerify STATUS").
    const QString& txtProgressString() const { return m_progress; }

signals:
    void progressStringChanged(const QString& text);
    void processorUpChanged(bool up);

private:
    void setProgress(const QString& text);
    void processorEnded(const QString& why);
    bool processorRunning() const;
    // Tells processorUpChanged when processorRunning() differs from the last told state.
    void noteProcessorUp();
    bool createProcessor();
    // "I1" with the start arguments; a failure is reported and ignored.
    void sendStartRequest(QDeadlineTimer deadline);
    bool callProcess(QDeadlineTimer deadline);

    const MachineRoot m_root;
    Registry& m_registry;
    const PlatformIni m_ini;
    std::unique_ptr<CardProcessor> m_processor; // oICVerify
    bool m_bICV = false;
    bool m_processorUp = false;
    bool m_inCall = false;
    QString m_startArgs;
    QString m_request;
    QString m_progress;
};

} // namespace zq
