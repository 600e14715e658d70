// The bridge's health as Prometheus sees it: plain counters and gauges that the app layer
// updates as requests, lookups, transfers and the host link come and go. Every label value
// is taken from a short fixed list here (anything else becomes "other"), so no request
// text, card number, ISBN or password can ever reach the metrics file.
#pragma once

#include <QObject>
#include <QStringList>
#include <QString>
#include <QVector>

#include <functional>

#include <map>
#include <utility>

namespace zq {

// Upper bounds (seconds) of the lookup duration buckets; the last lookup bound is 60 s.
inline const QVector<double> kLookupBuckets{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 40, 60};

struct Histogram {
    QVector<quint64> buckets; // per bound of kLookupBuckets, not cumulative
    double sum = 0;
    quint64 count = 0;
};

struct HealthState {
    bool up = true;
    QString version;
    double startTime = 0;      // Unix seconds
    double lastWrite = 0;      // the heartbeat, set by the writer
    bool hostLinkUp = false;
    quint64 hostLinkOpens = 0;
    double lastRequest = 0;    // 0: no host request yet
    std::map<QString, quint64> requests;                         // code
    std::map<std::pair<QString, QString>, quint64> replies;      // code, status
    std::map<QString, Histogram> lookupDuration;                 // service
    std::map<QString, quint64> lookupFailures;                   // service
    bool cardProcessorUp = false;
    std::map<QString, quint64> cardRequests;                     // result
    std::map<std::pair<QString, QString>, quint64> transfers;    // target, result
    std::map<QString, quint64> uploadBytes;                      // target
    std::map<QString, double> lastSuccess;                       // target; only after one
    std::map<QString, quint64> serialReceiveFailures;            // protocol
    quint64 activityLogWriteFailures = 0;
    quint64 settingsReloads = 0;
};

class HealthMetrics : public QObject {
    Q_OBJECT
public:
    // The fixed label lists.
    static const QStringList& hostCodes();    // FT, C1 ... ST
    static const QStringList& services();     // INGRAM, CONTENTSERVICE ... SYMTIO
    static const QStringList& ftTargets();    // AT, BC, BS, ST, TP, GN, SY
    static const QStringList& uploadTargets(); // the targets that upload by FTP
    static const QStringList& protocols();    // zmodem, ymodem, xmodem
    // The label for a raw value: itself (upper or lower case as the list has it) when the
    // list holds it, else "other".
    static QString label(const QStringList& list, const QString& value);

    // now gives Unix seconds; tests pass a fixed clock.
    explicit HealthMetrics(const QString& version, std::function<double()> now = {}, QObject* parent = nullptr);

    const HealthState& state() const { return m_state; }
    double now() const { return m_now(); }

    void setUp(bool up);
    void setLastWrite(double when);
    void setHostLinkUp(bool up);
    void countHostLinkOpen();
    // A host request line arrived; only its first two characters are looked at.
    void countRequest(const QString& line);
    // A reply to the host: status is the reply's status-row code, or "data".
    void countReply(const QString& line, const QString& status);
    void observeLookup(const QString& service, double seconds, bool answered);
    void setCardProcessorUp(bool up);
    void countCardRequest(bool answered);
    // An FT request ended; bytes went to the target's server when it succeeded.
    void countTransfer(const QString& target, bool succeeded, qint64 bytes);
    // A success time carried over from the previous run's file.
    void restoreLastSuccess(const QString& target, double when);
    void countSerialReceiveFailure(const QString& protocol);
    void setActivityLogWriteFailures(quint64 failures);
    void countSettingsReload();

signals:
    void changed();

private:
    HealthState m_state;
    std::function<double()> m_now;
};

} // namespace zq
