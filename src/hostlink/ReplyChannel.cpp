#include "hostlink/ReplyChannel.h"

#include "hostlink/ActivityLog.h"
#include "model/ResultGrid.h"
#include "serial/SerialComm.h"

namespace zq {

ReplyChannel::ReplyChannel(ResultGrid& grid, SerialComm& serial, const ActivityLog& log)
    : m_grid(grid), m_serial(serial), m_log(log)
{
}

void ReplyChannel::SendGridToHost(const QString& sArg, bool headerSkipped, bool maskCardNumbers)
{
    const int startRow = headerSkipped ? 1 : 0;
    if (m_grid.rows() > 0)
        m_grid.setRows(m_grid.rows() - 1);
    const bool toHost = sArg.isEmpty();
    bool sent = false;
    // Each line is logged before it leaves: the serial link writes at once, and whoever reads
    // the reply may read the log next.
    for (int r = startRow; r < m_grid.rows(); ++r) {
        const QString line = m_grid.rowTexts(r).join(QLatin1Char('\t'));
        if (toHost && m_serial.PortOpen()) {
            m_log.WriteActivityLog(line, maskCardNumbers);
            m_serial.Output((line + QStringLiteral("\r\n")).toLatin1());
            sent = true;
        }
    }
    if (toHost && m_serial.PortOpen() && !headerSkipped) {
        m_log.WriteActivityLog(QStringLiteral("COMPLETE\r\n"));
        m_serial.Output(QByteArrayLiteral("COMPLETE\r\n"));
        sent = true;
    }
    if (sent && m_sent)
        m_sent();
    m_grid.setVisible(true);
    m_grid.ShowLoading(false);
}

} // namespace zq
