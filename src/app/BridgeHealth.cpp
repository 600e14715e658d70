/*
 * Turns the bridge's events into health metrics. The constructor wires the serial link's open and
 * close signals, the lookup client's exchanges and the card processor's state straight into
 * HealthMetrics. Three calls follow each host request: requestArrived records its code (for FT
 * also the target and file name), replySent counts each reply by the status read from the grid,
 * and requestServed counts card and transfer outcomes, then clears the recorded request. The
 * metrics file exists only after start() finds a metrics folder.
 */
#include "app/BridgeHealth.h"

#include "base/PlatformIni.h"
#include "hostlink/ActivityLog.h"
#include "lookups/LookupClient.h"
#include "model/ResultGrid.h"
#include "payments/ICVerifyBridge.h"
#include "platform/MachineRoot.h"
#include "serial/SerialComm.h"

#include <QFileInfo>

namespace zq {

namespace {
bool isCardCode(const QString& code)
{
    static const QStringList codes{"C1", "C2", "C3", "C5", "C6", "CR"};
    return codes.contains(code);
}
} // namespace

// The lambdas capture the metrics pointer rather than this and use it as the connection context,
// so the connections end with m_metrics; opened and reopened both mark the link up and count an
// open.
BridgeHealth::BridgeHealth(const QString& version, BridgeParts parts) : m(parts), m_metrics(version)
{
    HealthMetrics* metrics = &m_metrics;
    const auto up = [metrics] {
        metrics->setHostLinkUp(true);
        metrics->countHostLinkOpen();
    };
    const auto down = [metrics] { metrics->setHostLinkUp(false); };
    QObject::connect(&m.serial, &SerialComm::opened, metrics, up);
    QObject::connect(&m.serial, &SerialComm::reopened, metrics, up);
    QObject::connect(&m.serial, &SerialComm::closed, metrics, down);
    QObject::connect(&m.serial, &SerialComm::openFailed, metrics, down);
    QObject::connect(&m.lookups, &LookupClient::exchangeEnded, metrics, &HealthMetrics::observeLookup);
    QObject::connect(&m.icverify, &ICVerifyBridge::processorUpChanged, metrics, &HealthMetrics::setCardProcessorUp);
}

void BridgeHealth::start()
{
    const QString folder = MetricsFolder(m.ini);
    if (folder.isEmpty())
        return;
    // With no folder m_file stays null, and stop() then does nothing.
    m_file = std::make_unique<MetricsFile>(m_metrics, folder);
    m_file->start();
}

void BridgeHealth::stop()
{
    if (m_file)
        m_file->stop();
}

void BridgeHealth::requestArrived(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The code is the first two characters uppercased; words.value gives an empty string for a
    // missing word, e.g. "ft sy file.txt" gives code FT, target SY and file name file.txt, while
    // "FT SY" leaves the file name empty.
    m_code = line.left(2).toUpper();
    m_target = m_code == QLatin1String("FT") ? words.value(1).toUpper() : QString();
    m_fileName = m_code == QLatin1String("FT") ? words.value(2) : QString();
    m_metrics.countRequest(m_code);
}

QString BridgeHealth::replyStatus() const
{
    // Any other layout counts as a data reply; a status grid with fewer than two rows gives an
    // empty status, otherwise the first cell of the second row.
    if (m.grid.layout() != ResultGrid::StatusLayout)
        return QStringLiteral("data");
    return m.grid.rows() > 1 ? m.grid.cell(1, 0) : QString();
}

void BridgeHealth::replySent()
{
    m_metrics.countReply(m_code, replyStatus());
}

void BridgeHealth::requestServed()
{
    const QString status = replyStatus();
    if (isCardCode(m_code)) {
        // A card request counts as approved only on status 210; an FT request counts as a success
        // only on 211.
        m_metrics.countCardRequest(status == QLatin1String("210"));
    } else if (m_code == QLatin1String("FT")) {
        const bool ok = status == QLatin1String("211");
        qint64 bytes = 0;
        if (ok && HealthMetrics::uploadTargets().contains(m_target)) {
            if (const std::optional<QString> path = m.root.mapPath(QStringLiteral("c:\\") + m_fileName))
                bytes = QFileInfo(*path).size();
        }
        m_metrics.countTransfer(m_target, ok, bytes);
        // 991 is the serial transfer's own failure; SY's goes the other way, to the host.
        if (status == QLatin1String("991") && m_target != QLatin1String("SY"))
            m_metrics.countSerialReceiveFailure(
                m.ini.value(QStringLiteral("transfer"), QStringLiteral("protocol5"), QStringLiteral("zmodem")));
    }
    m_metrics.setActivityLogWriteFailures(m.log.writeFailures());
    // Cleared so that a reply or serve without a new requestArrived counts under no stale code or
    // target.
    m_code.clear();
    m_target.clear();
    m_fileName.clear();
}

void BridgeHealth::settingsReloaded()
{
    m_metrics.countSettingsReload();
}

} // namespace zq
