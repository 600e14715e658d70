// The metrics file zevoqln.prom in the folder that platform.ini [metrics] dir names, for
// the textfile collector of node_exporter (Linux) or windows_exporter (Windows). It is
// written whole each time (a temporary file in the same folder, then a rename, so the
// collector never reads half a file): at start, at most once a second after a change, once
// a minute as a heartbeat whether or not anything changed, and at a clean exit with
// zevoqln_up 0. A folder that cannot be written is reported once on standard error (and
// again when it can be written again); the bridge goes on either way.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>

namespace zq {

class HealthMetrics;
class PlatformIni;

// platform.ini [metrics] dir; empty when no metrics are to be written.
QString MetricsFolder(const PlatformIni& ini);

class MetricsFile : public QObject {
    Q_OBJECT
public:
    static constexpr int MinIntervalMs = 1000;
    static constexpr int HeartbeatMs = 60 * 1000;
    static QString fileName() { return QStringLiteral("zevoqln.prom"); }

    MetricsFile(HealthMetrics& metrics, const QString& folder, QObject* parent = nullptr);

    QString path() const { return m_path; }
    // Takes the FT success times over from the previous run's file, writes the file and
    // starts the heartbeat.
    void start();
    // Writes the file a last time with zevoqln_up 0; nothing is written after it.
    void stop();

private:
    void scheduleWrite();
    void write();
    void restoreFromPreviousFile();

    HealthMetrics& m_metrics;
    QString m_path;
    QTimer m_pending;   // the next write after a change, no sooner than MinIntervalMs
    QTimer m_heartbeat;
    QElapsedTimer m_sinceWrite;
    bool m_stopped = true;
    bool m_failing = false;
};

// --check's file zevoqln_check.prom in folder: one check_ok per item (its name and whether
// it passed) and the time of the check. False, after a line on standard error, when it
// cannot be written.
bool WriteCheckFile(const QString& folder, const QList<std::pair<QString, bool>>& items, double now);

} // namespace zq
