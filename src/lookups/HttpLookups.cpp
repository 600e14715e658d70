// The two lookups made with an HTTP client instead of the socket: the supplier stock of the
// content service (bounded by Timer1) and the sales-rank history (each request bounded by
// Timer2).
#include "lookups/LookupClient.h"

#include "base/PumpUntil.h"
#include "lookups/SalesRankReader.h"
#include "lookups/SupplierStockReader.h"
#include "model/ResultGrid.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace zq {

namespace {
// Starts a GET of url whose body is collected into body; a body over kMaxReplyBytes aborts
// the request and sets tooLarge.
QNetworkReply* startGet(QNetworkAccessManager& http, const QString& url, QByteArray& body, bool& tooLarge)
{
    QNetworkReply* reply = http.get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &body, &tooLarge] {
        body += reply->readAll();
        if (body.size() > kMaxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    return reply;
}

// The request completed in full, without an error.
bool answered(QNetworkReply* reply, bool tooLarge)
{
    return reply->isFinished() && reply->error() == QNetworkReply::NoError && !tooLarge;
}

// Ends a request started by startGet; returns the body when it completed in full.
QByteArray finishGet(QNetworkReply* reply, QByteArray& body, const bool& tooLarge)
{
    const bool complete = reply->isFinished() && !tooLarge;
    reply->disconnect();
    if (complete)
        body += reply->readAll();
    else
        reply->abort();
    reply->deleteLater();
    return complete ? body : QByteArray();
}
} // namespace

void LookupClient::LoadSupplierStock(const QString& url)
{
    // Timer1's tick ends the wait; the hard bound only backs it up.
    m_state.bLookupDone = false;
    QElapsedTimer took;
    took.start();
    RestartTimer1(m_timings.supplierMs);
    QByteArray body;
    bool tooLarge = false;
    QNetworkReply* reply = startGet(m_http, url, body, tooLarge);
    PumpUntil([this, reply, &tooLarge] { return m_state.bLookupDone || reply->isFinished() || tooLarge; },
              m_timings.hardBoundMs);

    emit exchangeEnded(QStringLiteral("CONTENTSERVICE"), double(took.elapsed()) / 1000.0, answered(reply, tooLarge));
    for (const QStringList& row : ReadSupplierStock(QString::fromUtf8(finishGet(reply, body, tooLarge))))
        m_grid.AppendDataRow(row);
    m_state.bLookupDone = true;
}

QByteArray LookupClient::fetchSalesHistory(const QString& url)
{
    m_rankDone = false;
    QElapsedTimer took;
    took.start();
    m_timer2.stop();
    m_timer2.setInterval(m_timings.salesRankMs);
    m_timer2.start();
    QByteArray body;
    bool tooLarge = false;
    QNetworkReply* reply = startGet(m_http, url, body, tooLarge);
    // Timer2's tick ends the wait; the hard bound only backs it up.
    PumpUntil([this, reply, &tooLarge] { return m_rankDone || reply->isFinished() || tooLarge; },
              m_timings.hardBoundMs);
    emit exchangeEnded(QStringLiteral("SALESDATA"), double(took.elapsed()) / 1000.0, answered(reply, tooLarge));
    return finishGet(reply, body, tooLarge);
}

void LookupClient::Timer2_Timer()
{
    m_rankDone = true;
    m_timer2.stop();
}

void LookupClient::LoadSalesRank()
{
    m_grid.setVisible(false);
    m_grid.ShowLoading(true);
    const QString base = QStringLiteral("http://") + SalesDataHost();
    const QList<SalesWeek> top =
        ReadSalesRankWeeks(fetchSalesHistory(base + QStringLiteral("/toplist.cfm?noback=15&sku=") + m_state.sItem));
    const QList<SalesWeek> group =
        ReadSalesRankWeeks(fetchSalesHistory(base + QStringLiteral("/cmta.cfm?noback=15&sku=") + m_state.sItem));

    // Each week's cells are written in their column order; a missing child ends the lookup
    // there, with the cells before it written.
    m_grid.setRows(2);
    int n = 0;
    for (const SalesWeek& week : top) {
        if (n == kMaxSalesWeeks)
            return; // the 16-bit week counter would overflow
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
        return;
    }

    // The group history is paired with the top list by position; a week with no row ends it.
    n = 0;
    for (const SalesWeek& week : group) {
        if (++n >= m_grid.rows() || !week.rank)
            return;
        m_grid.setCell(n, 3, *week.rank);
        if (!week.date)
            return;
        m_grid.setCell(n, 4, *week.date);
    }
    m_grid.setVisible(true);
    m_grid.ShowLoading(false);
}

} // namespace zq
