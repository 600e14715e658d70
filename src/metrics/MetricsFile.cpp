#include "metrics/MetricsFile.h"

#include "base/PlatformIni.h"
#include "metrics/Exposition.h"
#include "metrics/HealthMetrics.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace zq {

namespace {

// Writes text to path through a temporary file beside it; the error text, or "". A link under
// the name is replaced, never written through: the folder may be another user's to write.
QString writeAtomically(const QString& path, const QByteArray& text)
{
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return QStringLiteral("%1 is a link that cannot be removed").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The collector (node_exporter, another account) reads it, whatever the umask the
    // service runs with: it holds no secret.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    // A full disk shows as a short write that Qt does not always flag: a file that did not
    // take the whole text never replaces the last good one.
    if (file.write(text) != text.size() || !file.flush() || file.size() != text.size()) {
        const QString reason = file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("only %1 of %2 bytes written").arg(file.size()).arg(text.size());
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

QString MetricsFolder(const PlatformIni& ini)
{
    return ini.value(QStringLiteral("metrics"), QStringLiteral("dir")).trimmed();
}

MetricsFile::MetricsFile(HealthMetrics& metrics, const QString& folder, QObject* parent)
    : QObject(parent), m_metrics(metrics), m_path(QDir(folder).filePath(fileName()))
{
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &MetricsFile::write);
    m_heartbeat.setInterval(HeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &MetricsFile::write);
    connect(&m_metrics, &HealthMetrics::changed, this, &MetricsFile::scheduleWrite);
}

void MetricsFile::start()
{
    m_stopped = false;
    restoreFromPreviousFile();
    write();
    m_heartbeat.start();
}

void MetricsFile::stop()
{
    m_stopped = true;
    m_pending.stop();
    m_heartbeat.stop();
    m_metrics.setUp(false);
    write();
}

void MetricsFile::scheduleWrite()
{
    if (m_stopped || m_pending.isActive())
        return;
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : MinIntervalMs;
    m_pending.start(int(qMax<qint64>(0, MinIntervalMs - since)));
}

void MetricsFile::write()
{
    m_pending.stop();
    m_sinceWrite.start();
    m_metrics.setLastWrite(m_metrics.now());
    const QString error = writeAtomically(m_path, ExpositionText(m_metrics.state()));
    if (error.isEmpty() == !m_failing)
        return;
    m_failing = !error.isEmpty();
    PrintStatus(m_failing ? QStringLiteral("metrics file %1 cannot be written: %2").arg(m_path, error)
                          : QStringLiteral("metrics file %1 is written again").arg(m_path));
}

void MetricsFile::restoreFromPreviousFile()
{
    // The last success of each target outlives a restart: an upload that runs once a day
    // must not look overdue because the bridge started since.
    QFile previous(m_path);
    if (!previous.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression line(
        QStringLiteral("^zevoqln_last_success_timestamp_seconds\\{target=\"([A-Z]{2})\"\\} ([0-9.e+]+)$"));
    for (const QByteArray& text : previous.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
        if (m.hasMatch())
            m_metrics.restoreLastSuccess(m.captured(1), m.captured(2).toDouble());
    }
}

bool WriteCheckFile(const QString& folder, const QList<std::pair<QString, bool>>& items, double now)
{
    const QString path = QDir(folder).filePath(QStringLiteral("zevoqln_check.prom"));
    const QString error = writeAtomically(path, CheckExpositionText(items, now));
    if (!error.isEmpty())
        PrintStatus(QStringLiteral("check metrics file %1 cannot be written: %2").arg(path, error));
    return error.isEmpty();
}

} // namespace zq
