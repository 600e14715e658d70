// The reply channel: writes the result grid to the host, one tab-separated line per row,
// and logs each line sent. It is the one place where a row becomes a host line (and a log
// record); the grid's cells have passed the cell rule (model/CellText.h), so whatever a
// service sent, each row is exactly one line with the layout's columns, and one record.
#pragma once

#include <QString>

#include <functional>

namespace zq {

class ActivityLog;
class ResultGrid;
class SerialComm;

class ReplyChannel {
public:
    ReplyChannel(ResultGrid& grid, SerialComm& serial, const ActivityLog& log);

    // Drops the grid's open last row, then, for a host request (sArg empty) on an open
    // port, sends rows from 1 (headerSkipped) or 0, each + CR LF, and "COMPLETE" + CR LF
    // when the header was sent. Local requests send and log nothing. Shows the grid again.
    void SendGridToHost(const QString& sArg, bool headerSkipped, bool maskCardNumbers = false);

    // Called after each reply that went to the host (at least one line written), with the
    // grid as sent: what counts the replies sees only what the host was sent.
    void setSentObserver(std::function<void()> sent) { m_sent = std::move(sent); }

private:
    ResultGrid& m_grid;
    SerialComm& m_serial;
    const ActivityLog& m_log;
    std::function<void()> m_sent;
};

} // namespace zq
