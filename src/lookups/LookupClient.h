// The lookup client Winsock1: one TCP connection at a time that speaks the stock, HUB,
// Symtio and gift-card dialects, its lookup state and Timer1; plus the two HTTP lookups
// (supplier stock, sales rank) with Timer2. Results go into the result grid.
//
// Contract: one lookup is in flight at a time. A lookup's wait always ends: by the reply
// (peer closed, or the Givex answer), a socket error, Timer1's tick, or a hard bound
// (store gift-card server: 20000 ms; otherwise 60000 ms). When a wait ends the connection
// is dropped, so a late reply never reaches a later request's grid.
//
// Every exchange ends with the service's answer or a failure (LookupFailures.h): "-1" with
// "Timeout" or the socket's reason when no answer came; "989" "Incomplete Reply" for one cut
// before its framing ends (a Givex answer without its ETX, a store server dialogue without
// its answer line, an HTTP body short of its Content-Length, markup whose root element does
// not close); "989" with the status for an HTTP status other than 2xx; "989" "Unreadable
// Reply" for one whole but not framed or marked up as its service does; "-1" "Reply too
// large" past 1 MiB. A HUB, Symtio or gift-card exchange leaves exactly one result row, the
// failure included. A stock service's failure is a row of the stock grid when its reply came
// and cannot be used; one that never answered leaves its rows out.
#pragma once

#include "base/PlatformIni.h"
#include "lookups/LookupState.h"
#include "lookups/SalesRankReader.h"
#include "lookups/StoreServerDialogue.h"
#include "lookups/TransactionIds.h"
#include "model/StatusRow.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace zq {

class ResultGrid;
class SettingsReader;

// Largest reply a lookup accepts; a longer one counts as failed.
inline constexpr qint64 kMaxReplyBytes = 1 << 20;
// Most weeks of the top-list history read into the sales-rank grid (its 16-bit counter).
inline constexpr int kMaxSalesWeeks = 32767;

// Ports of the built-in services.
inline constexpr int kHttpPort = 80;
inline constexpr int kStockServerPort = 5501;
inline constexpr int kGiftCardServerPort = 5701;

struct LookupTimings {
    int storeServerMs = 20000; // bound of the store gift-card server exchange
    int hardBoundMs = 60000;   // bound of every other socket wait, Timer1 armed or not
    int givexMs = 20000;       // Timer1 interval of each Givex exchange
    int supplierMs = 4500;     // Timer1 interval that ends the supplier lookup
    int salesRankMs = 4500;    // Timer2 interval of each sales-rank request
};

// What one GET of the HTTP lookups gave: its body, or why it cannot be used.
struct HttpResult {
    QByteArray body;
    std::optional<StatusRow> failure;
    bool replyCame = false; // the reply's status line had come
};

class LookupClient : public QObject {
    Q_OBJECT
public:
    // grid and settings must outlive the client; ini is copied.
    LookupClient(ResultGrid& grid, SettingsReader& settings, const PlatformIni& ini, QObject* parent = nullptr);
    ~LookupClient() override;

    LookupState& state() { return m_state; }
    // Tick sets bLookupDone (and leaves the timer running). Disabled by the dispatcher.
    QTimer& Timer1() { return m_timer1; }
    // Tick ends the current sales-rank wait and disables the timer.
    QTimer& Timer2() { return m_timer2; }
    // Disable Timer1, set its interval, enable it: the interval counts from now.
    void RestartTimer1(int ms);

    // Built-in service hosts: platform.ini [hosts] (ingram, contentservice, appalachian,
    // anchor, giftcard, salesdata), else built-in names; each "host" or "host:port".
    QString IngramHost() const;
    QString ContentServiceHost() const;
    QString AppalachianHost() const;
    QString AnchorHost() const;
    QString GiftCardHost() const;
    QString SalesDataHost() const;

    // Clears bLookupDone, drops any open connection, and connects to site ("host" or
    // "host:port"; a port in the text overrides port). Returns at once; the socket handlers
    // carry out state().iRequestKind. A site that is no valid endpoint is handled as a
    // socket error.
    void LoadIngramStock(const QString& site, int port);
    // LoadIngramStock, then waits (zq::PumpUntil) until bLookupDone or the hard bound;
    // bLookupDone is true afterwards and the connection is closed.
    void WaitForLookup(const QString& site, int port);

    // Supplier stock over HTTP GET of url: arms Timer1 with 4500 ms; rows for the suppliers
    // of the reply are appended to the stock grid. A request not complete when that interval
    // ends, or refused, is abandoned and adds nothing; a reply that came and cannot be used
    // (cut, not 2xx, no whole document) adds its failure row instead of rows. Ends with
    // bLookupDone set.
    void LoadSupplierStock(const QString& url);
    // Sales rank of state().sItem from the sales-data service: two GETs, each bounded by
    // Timer2 (4500 ms); the weeks of both fill the sales-rank grid side by side. A request
    // that fails counts as an empty history; when its reply came and cannot be used (cut, not
    // 2xx, not well-formed, nested deeper than kMaxXmlDepth) its failure row follows the weeks.
    void LoadSalesRank();
    // Givex exchange for a host gift-card command (SA, RE, IN, DE), card number and amount
    // at G_IP/G_PORT with Timer1 at 20000 ms; an "SA" not answered "210" is retried once as
    // type "I" on a fresh status grid.
    void RunGivex(const QString& command, const QString& card, const QString& amount);

    // The lookups of the command table. Each arms its own timer, waits within its bounds
    // and leaves its rows in the grid (laid out by the caller).
    // ST: Ingram (15 s); then, by the store type read after Ingram's answer, the supplier
    // service for "ABA" or the Appalachian and Anchor stock servers (3 s each) for "CBA".
    void StockLookup(const QString& sItem);
    // SS: the sales rank of sItem (the line from its third character, untrimmed).
    void SalesRankLookup(const QString& sItem);
    // IH: GET of path at the HUB site (IH_SITE), at most 40 s.
    void HubQuery(const QString& path);
    // SY: the six Symtio fields posted to "activate" at SYM_SA, at most 20 s.
    void SymtioActivation(const QString& fields);
    // SA, RE, IN, DE: the whole line through the store gift-card server, or its command,
    // card number and amount through Givex when G_USEGIVEX is "1".
    void GiftCard(const QString& line);
    // The content-service URL for an item, with the ISBN-10 rewrite of its key.
    static QString SupplierStockUrl(const QString& host, const QString& sItem);

    // Where the last Symtio transaction id is kept across restarts (TransactionIds); without
    // one, only while the client lives.
    void setTransactionIdFile(const QString& path);

    // For tests: shorter bounds, and a fixed clock for the Symtio transaction id.
    void setTimings(const LookupTimings& timings) { m_timings = timings; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // One exchange with a service ended: the service (INGRAM, CONTENTSERVICE, APPALACHIAN,
    // ANCHOR, SALESDATA, HUB, GIVEX, STORE, SYMTIO), how long it took, and whether the
    // service answered: false for every failure above, whether or not it left a row.
    void exchangeEnded(const QString& service, double seconds, bool answered);
    // Something the operator should know that fails no request (said once).
    void notice(const QString& text);

private slots:
    void Winsock1_Connect();
    void Winsock1_DataArrival(qint64 bytesTotal);
    void Winsock1_Close();
    void Winsock1_Error(int number, const QString& description);
    void Timer1_Timer();
    void Timer2_Timer();

private:
    void onSocketError();
    void sendText(const QString& text);
    // Ends the exchange from this side once what was written has gone out.
    void closeWhenSent();
    void receiveGiftCardPiece(const QString& piece);
    bool storeDialogueFinished() const;
    // Lays the status grid out afresh and adds the exchange's one result row.
    void showGiftCardResult(const StatusRow& row);
    void finishGivex();
    // Ends the exchange in flight as failed (unless its result is already known); replyCame:
    // part of an answer had come, so a stock service shows the failure too.
    void fail(const StatusRow& row, bool replyCame);
    // Puts the exchange's failure where the host gets it (WaitForLookup, at the end).
    void showFailure();
    void dropSocket();
    // The service of the socket exchange in flight, as exchangeEnded names it.
    QString serviceName() const;
    QString hostSetting(const char* key, const char* builtIn) const;
    // GET of url until it finishes, timeUp() or the hard bound.
    HttpResult httpGet(const QString& url, const std::function<bool()>& timeUp);
    // GET of a sales history with Timer2 as its bound; weeks are those of a usable reply.
    HttpResult fetchSalesHistory(const QString& url, QList<SalesWeek>& weeks);
    // Writes the weeks into the sales-rank grid; false when a missing child or the week
    // counter ended it early (the grid then stays hidden).
    bool fillSalesRank(const QList<SalesWeek>& top, const QList<SalesWeek>& group);
    // A failure as a data row of the grid's layout: its code and text, the other cells empty.
    QStringList failureCells(const StatusRow& row) const;

    ResultGrid& m_grid;
    SettingsReader& m_settings;
    PlatformIni m_ini;
    LookupState m_state;
    QTimer m_timer1;
    QTimer m_timer2;
    QTcpSocket* m_socket = nullptr;
    qint64 m_received = 0;
    // The length of the HTTP reply coming in, once its header has ended: -1 when only the
    // close ends it.
    std::optional<qsizetype> m_replyLength;
    bool m_givexExchange = false;
    std::optional<StoreServerDialogue> m_storeDialogue; // the store server exchange in flight
    bool m_ended = false;                // the exchange in flight has its result or its failure
    std::optional<StatusRow> m_failure;  // its failure
    bool m_replyFailed = false;          // the failure is of a reply that came
    bool m_rankDone = false;
    QNetworkAccessManager m_http;
    LookupTimings m_timings;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    QString m_transactionIdFile;
    TransactionIds m_transactionIds{QString(), [this] { return m_clock(); }};
    bool m_transactionIdsNoticed = false;
};

} // namespace zq
