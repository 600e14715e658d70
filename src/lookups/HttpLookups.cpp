// The two lookups made with an HTTP client instead of the socket: the supplier stock of the
// content service (bounded by Timer1) and the sales-rank history (each request bounded by
// Timer2).
#include "lookups/LookupClient.h"

#include "base/PumpUntil.h"
#include "lookups/HttpReply.h"
#include "lookups/LookupFailures.h"
#include "lookups/SalesRankReader.h"
#include "lookups/SupplierStockReader.h"
#include "model/ResultGrid.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace zq {

namespace {
// What a finished (or abandoned) GET gave. The body counts only when there is no failure:
// a transport error, a status other than 2xx, a body short of its length (the client reports
// it as an error) or one that is no whole markup document.
HttpResult resultOf(QNetworkReply* reply, QByteArray body, bool tooLarge)
{
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.replyCame = status.isValid();
    if (tooLarge) {
        result.failure = SocketErrorRow(QStringLiteral("Reply too large"));
        return result;
    }
    if (!reply->isFinished()) {
        result.failure = TimeoutRow();
        return result;
    }
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    body += reply->readAll();
    if (result.replyCame) {
        // A status of its own says more than the client's error for it.
        result.failure = HttpStatusFailure(status.toInt(), reason, false);
        if (result.failure)
            return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // Broken after its status came: cut short; before: the connection's own reason.
        result.failure = result.replyCame ? IncompleteReplyRow() : SocketErrorRow(reply->errorString());
        return result;
    }
    result.failure = body.isEmpty() ? HttpStatusFailure(status.toInt(), reason, true)
                                    : MarkupFailure(QString::fromUtf8(body));
    if (!result.failure)
        result.body = body;
    return result;
}
} // namespace

HttpResult LookupClient::httpGet(const QString& url, const std::function<bool()>& timeUp)
{
    QByteArray body;
    bool tooLarge = false;
    QNetworkReply* reply = m_http.get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    const QMetaObject::Connection reading = QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &body, &tooLarge] {
        body += reply->readAll();
        if (body.size() > kMaxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The caller's timer ends the wait; the hard bound only backs it up.
    PumpUntil([reply, &tooLarge, &timeUp] { return timeUp() || reply->isFinished() || tooLarge; },
              m_timings.hardBoundMs);
    // Only this reading ends here: a disconnect() of everything would also cut Qt's own link
    // from the reply to its connection, and the abort below would then leave the connection
    // open, one of the few Qt keeps to a server.
    QObject::disconnect(reading);
    HttpResult result = resultOf(reply, body, tooLarge);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    return result;
}

void LookupClient::LoadSupplierStock(const QString& url)
{
    m_state.bLookupDone = false;
    QElapsedTimer took;
    took.start();
    RestartTimer1(m_timings.supplierMs);
    const HttpResult result = httpGet(url, [this] { return m_state.bLookupDone; });
    emit exchangeEnded(QStringLiteral("CONTENTSERVICE"), double(took.elapsed()) / 1000.0, !result.failure);
    if (result.failure) {
        // A service that never answered leaves its rows out; a reply that came and cannot be
        // used is a row of its own.
        if (result.replyCame)
            m_grid.AppendDataRow(failureCells(*result.failure));
    } else {
        for (const QStringList& row : ReadSupplierStock(QString::fromUtf8(result.body)))
            m_grid.AppendDataRow(row);
    }
    m_state.bLookupDone = true;
}

HttpResult LookupClient::fetchSalesHistory(const QString& url, QList<SalesWeek>& weeks)
{
    m_rankDone = false;
    QElapsedTimer took;
    took.start();
    m_timer2.stop();
    m_timer2.setInterval(m_timings.salesRankMs);
    m_timer2.start();
    HttpResult result = httpGet(url, [this] { return m_rankDone; });
    // A failed request counts as an empty history.
    weeks.clear();
    if (!result.failure) {
        if (const std::optional<QList<SalesWeek>> read = ReadSalesRankWeeks(result.body))
            weeks = *read;
        else
            result.failure = UnreadableReplyRow();
    }
    emit exchangeEnded(QStringLiteral("SALESDATA"), double(took.elapsed()) / 1000.0, !result.failure);
    return result;
}

void LookupClient::Timer2_Timer()
{
    m_rankDone = true;
    m_timer2.stop();
}

QStringList LookupClient::failureCells(const StatusRow& row) const
{
    QStringList cells(m_grid.cols());
    if (cells.size() >= 2) {
        cells[0] = row.code;
        cells[1] = row.text;
    }
    return cells;
}

void LookupClient::LoadSalesRank()
{
    m_grid.setVisible(false);
    m_grid.ShowLoading(true);
    const QString base = QStringLiteral("http://") + SalesDataHost();
    QList<SalesWeek> topWeeks;
    QList<SalesWeek> groupWeeks;
    const HttpResult top = fetchSalesHistory(base + QStringLiteral("/toplist.cfm?noback=15&sku=") + m_state.sItem, topWeeks);
    const HttpResult group = fetchSalesHistory(base + QStringLiteral("/cmta.cfm?noback=15&sku=") + m_state.sItem, groupWeeks);

    m_grid.setRows(2);
    const bool whole = fillSalesRank(topWeeks, groupWeeks);
    // Each reply that came and cannot be used says so after the weeks; one that never came
    // leaves its columns empty.
    for (const HttpResult* result : {&top, &group})
        if (result->failure && result->replyCame)
            m_grid.AppendDataRow(failureCells(*result->failure));
    if (whole) {
        m_grid.setVisible(true);
        m_grid.ShowLoading(false);
    }
}

bool LookupClient::fillSalesRank(const QList<SalesWeek>& top, const QList<SalesWeek>& group)
{
    // Each week's cells are written in their column order; a missing child ends the lookup
    // there, with the cells before it written.
    int n = 0;
    for (const SalesWeek& week : top) {
        if (n == kMaxSalesWeeks)
            return false; // the 16-bit week counter would overflow
        ++n;
        if (week.rank && week.date && week.qty) {
            m_grid.AppendDataRow({*week.rank, *week.date, *week.qty});
            continue;
        }
        const int row = m_grid.rows() - 1;
        if (week.rank) {
            m_grid.setCell(row, 0, *week.rank);
            if (week.date)
                m_grid.setCell(row, 1, *week.date);
        }
        return false;
    }

    // The group history is paired with the top list by position; a week with no row ends it.
    n = 0;
    for (const SalesWeek& week : group) {
        if (++n >= m_grid.rows() || !week.rank)
            return false;
        m_grid.setCell(n, 3, *week.rank);
        if (!week.date)
            return false;
        m_grid.setCell(n, 4, *week.date);
    }
    return true;
}

} // namespace zq
