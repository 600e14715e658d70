// The socket lookup client: connection, the request of each kind, reply collection, the
// reply readers on close, errors, Timer1, and the Givex exchange with its retry.
#include "lookups/LookupClient.h"

#include "base/PumpUntil.h"
#include "lookups/Endpoint.h"
#include "lookups/Givex.h"
#include "lookups/HttpReply.h"
#include "lookups/LookupFailures.h"
#include "lookups/ReplyText.h"
#include "lookups/RequestText.h"
#include "lookups/StockReplies.h"
#include "lookups/StoreServerDialogue.h"
#include "lookups/Symtio.h"
#include "model/ResultGrid.h"
#include "settings/SettingsReader.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace zq {

LookupClient::LookupClient(ResultGrid& grid, SettingsReader& settings, const PlatformIni& ini, QObject* parent)
    : QObject(parent)
    , m_grid(grid)
    , m_settings(settings)
    , m_ini(ini)
{
    // A wait ends after exactly its interval: a coarse timer may fire up to 5% early.
    m_timer1.setTimerType(Qt::PreciseTimer);
    m_timer2.setTimerType(Qt::PreciseTimer);
    connect(&m_timer1, &QTimer::timeout, this, &LookupClient::Timer1_Timer);
    connect(&m_timer2, &QTimer::timeout, this, &LookupClient::Timer2_Timer);
}

void LookupClient::setTransactionIdFile(const QString& path)
{
    m_transactionIdFile = path;
    m_transactionIds = TransactionIds(path, [this] { return m_clock(); });
}

LookupClient::~LookupClient()
{
    dropSocket();
}

void LookupClient::RestartTimer1(int ms)
{
    m_timer1.stop();
    m_timer1.setInterval(ms);
    m_timer1.start();
}

QString LookupClient::hostSetting(const char* key, const char* builtIn) const
{
    const QString value = m_ini.value(QStringLiteral("hosts"), QLatin1String(key));
    return value.isEmpty() ? QLatin1String(builtIn) : value;
}

QString LookupClient::IngramHost() const { return hostSetting("ingram", "stock.ingram.zevo-services.com"); }
QString LookupClient::ContentServiceHost() const { return hostSetting("contentservice", "contentcafe.zevo-services.com"); }
QString LookupClient::AppalachianHost() const { return hostSetting("appalachian", "appalachian.zevo-services.com"); }
QString LookupClient::AnchorHost() const { return hostSetting("anchor", "anchor.zevo-services.com"); }
QString LookupClient::GiftCardHost() const { return hostSetting("giftcard", "giftcard.zevo-services.com"); }
QString LookupClient::SalesDataHost() const { return hostSetting("salesdata", "salesdata.zevo-services.com"); }

void LookupClient::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void LookupClient::LoadIngramStock(const QString& site, int port)
{
    m_state.bLookupDone = false;
    dropSocket();
    m_received = 0;
    m_replyLength.reset();
    m_storeDialogue.reset();

    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &LookupClient::Winsock1_Connect);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { Winsock1_DataArrival(m_socket->bytesAvailable()); });
    connect(m_socket, &QTcpSocket::disconnected, this, &LookupClient::Winsock1_Close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &LookupClient::onSocketError);

    const Endpoint endpoint = ParseEndpoint(site, port);
    if (!endpoint.valid) {
        Winsock1_Error(int(QAbstractSocket::HostNotFoundError), QStringLiteral("Invalid host address: ") + site);
        return;
    }
    m_socket->connectToHost(endpoint.host, quint16(endpoint.port));
}

void LookupClient::WaitForLookup(const QString& site, int port)
{
    QElapsedTimer took;
    took.start();
    m_ended = false;
    m_failure.reset();
    LoadIngramStock(site, port);
    const bool storeServer = m_state.iRequestKind == GiftCardKind && !m_givexExchange;
    PumpUntil([this] { return m_state.bLookupDone; }, storeServer ? m_timings.storeServerMs : m_timings.hardBoundMs);
    // Timer1's tick or the bound ended the wait before the exchange did.
    if (!m_ended)
        fail(TimeoutRow(), m_received > 0);
    m_state.bLookupDone = true;
    dropSocket();
    if (m_failure)
        showFailure();
    emit exchangeEnded(serviceName(), double(took.elapsed()) / 1000.0, !m_failure);
}

void LookupClient::fail(const StatusRow& row, bool replyCame)
{
    // After the result is known (the store server's answer), what follows fails nothing.
    if (!m_ended) {
        m_ended = true;
        m_failure = row;
        m_replyFailed = replyCame;
    }
    dropSocket();
    m_state.bLookupDone = true;
}

void LookupClient::showFailure()
{
    switch (m_state.iRequestKind) {
    case IngramKind:
    case AppalachianKind:
    case AnchorKind: {
        // A distributor that never answered leaves its rows out, and the others' rows stand;
        // one whose reply came but cannot be used says so in a row of its own.
        if (m_replyFailed)
            m_grid.AppendDataRow(failureCells(*m_failure));
        return;
    }
    default:
        showGiftCardResult(*m_failure);
        return;
    }
}

QString LookupClient::serviceName() const
{
    switch (m_state.iRequestKind) {
    case IngramKind:
        return QStringLiteral("INGRAM");
    case AppalachianKind:
        return QStringLiteral("APPALACHIAN");
    case AnchorKind:
        return QStringLiteral("ANCHOR");
    case HubKind:
        return QStringLiteral("HUB");
    case SymtioKind:
        return QStringLiteral("SYMTIO");
    default:
        return m_givexExchange ? QStringLiteral("GIVEX") : QStringLiteral("STORE");
    }
}

void LookupClient::sendText(const QString& text)
{
    if (m_socket)
        m_socket->write(text.toLatin1());
}

void LookupClient::Winsock1_Connect()
{
    m_state.sReplyBuffer.clear();
    switch (m_state.iRequestKind) {
    case IngramKind:
    case HubKind:
        sendText(BuildGetRequest(m_state.sRequestPath));
        break;
    case AppalachianKind:
    case AnchorKind:
        sendText(BuildRawStockRequest(m_state.sItem));
        break;
    case SymtioKind: {
        const QString id = m_transactionIds.next();
        if (m_transactionIds.writeFailed() && !m_transactionIdsNoticed) {
            m_transactionIdsNoticed = true;
            emit notice(QStringLiteral("cannot keep the last Symtio transaction id in %1: after a restart an id "
                                       "may repeat if the clock went back").arg(m_transactionIdFile));
        }
        const QString body = BuildSymtioBody(m_state.sPayload, m_settings.setting(Setting::SAN),
                                             m_settings.setting(Setting::SYM_SP), id);
        sendText(BuildSymtioRequest(m_state.sRequestPath, m_settings.setting(Setting::SYM_SA), body));
        break;
    }
    case GiftCardKind:
        if (m_givexExchange)
            sendText(m_state.sPayload);
        else
            m_storeDialogue.emplace(m_settings.setting(Setting::SAN), m_settings.setting(Setting::PASSWORD),
                                    m_state.sPayload);
        break;
    default:
        break;
    }
}

void LookupClient::Winsock1_DataArrival(qint64 bytesTotal)
{
    if (!m_socket)
        return;
    const QByteArray data = m_socket->read(bytesTotal);
    if (storeDialogueFinished())
        return; // the request has its result; what the server adds is not read
    m_received += data.size();
    if (m_received > kMaxReplyBytes) {
        fail(SocketErrorRow(QStringLiteral("Reply too large")), true);
        return;
    }
    const QString piece = QString::fromLatin1(data);
    if (m_state.iRequestKind == GiftCardKind) {
        receiveGiftCardPiece(piece);
        return;
    }
    m_state.sReplyBuffer += piece;
    // A reply whose length its header gives is whole once that much has come: a server
    // that keeps the connection open after it is not waited for.
    if (!m_replyLength)
        m_replyLength = HttpReplyLength(m_state.sReplyBuffer);
    if (m_replyLength && *m_replyLength >= 0 && m_state.sReplyBuffer.size() >= *m_replyLength)
        closeWhenSent();
}

void LookupClient::closeWhenSent()
{
    // Queued: the close reads the reply, which must not happen inside this read.
    QTimer::singleShot(0, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
}

void LookupClient::receiveGiftCardPiece(const QString& piece)
{
    if (m_givexExchange) {
        // The answer is one framed message; it is read once its ETX has arrived.
        m_state.sReplyBuffer += piece;
        if (m_state.sReplyBuffer.contains(kGivexETX))
            finishGivex();
        return;
    }
    const StoreServerDialogue::Step step = m_storeDialogue->receive(piece);
    if (step.row) {
        showGiftCardResult(*step.row);
        m_ended = true; // the result is known
    }
    sendText(step.send);
    // Once QUIT has gone out the exchange is over: this side closes, and the host gets its
    // answer without waiting for a server that keeps the connection open.
    if (step.row && m_socket)
        closeWhenSent();
}

bool LookupClient::storeDialogueFinished() const
{
    return !m_givexExchange && m_storeDialogue && m_storeDialogue->finished();
}

void LookupClient::showGiftCardResult(const StatusRow& row)
{
    // One result per exchange: whatever an earlier step left goes first.
    m_grid.InitGrid(ResultGrid::StatusLayout);
    m_grid.AddStatusRow(row.code, row.text, row.moreFields);
}

void LookupClient::finishGivex()
{
    // A reply without its ETX, read when the connection closed, was cut short.
    if (!m_state.sReplyBuffer.contains(kGivexETX)) {
        fail(IncompleteReplyRow(), true);
        return;
    }
    const std::optional<StatusRow> row = DecodeGivexReply(m_state.sReplyBuffer);
    if (!row) {
        fail(UnreadableReplyRow(), true);
        return;
    }
    showGiftCardResult(*row);
    m_ended = true;
    dropSocket();
    m_state.bLookupDone = true;
}

void LookupClient::Winsock1_Close()
{
    if (!m_socket)
        return;
    if (m_socket->bytesAvailable() > 0) {
        Winsock1_DataArrival(m_socket->bytesAvailable());
        if (!m_socket)
            return; // the data finished or failed the lookup
    }
    // Closed (or reset, which the socket reports alike) before any byte of an answer: the
    // socket's own words for it.
    if (m_received == 0) {
        const QString reason = m_socket->error() == QAbstractSocket::RemoteHostClosedError
            ? m_socket->errorString()
            : QStringLiteral("The remote host closed the connection");
        fail(SocketErrorRow(reason), false);
        return;
    }
    dropSocket();

    const QString& reply = m_state.sReplyBuffer;
    switch (m_state.iRequestKind) {
    case IngramKind: {
        // A reply cut before its end would give rows with cut figures: none are shown.
        const HttpReply http = ReadHttpReply(reply);
        std::optional<StatusRow> failure = HttpReplyFailure(http, true);
        if (!failure)
            failure = MarkupFailure(http.body);
        if (failure) {
            fail(*failure, true);
            return;
        }
        for (const StockRow& row : ReadIngramReply(http.body))
            m_grid.AppendDataRow(row);
        break;
    }
    case AppalachianKind:
    case AnchorKind:
        for (const StockRow& row : ReadFixedWidthReply(reply, m_state.iRequestKind))
            m_grid.AppendDataRow(row);
        break;
    case HubKind: {
        const HttpReply http = ReadHttpReply(reply);
        if (const std::optional<StatusRow> failure = HttpReplyFailure(http, true)) {
            fail(*failure, true);
            return;
        }
        const StatusRow row = ReadHubReply(http.body);
        m_grid.AddStatusRow(row.code, row.text);
        break;
    }
    case SymtioKind: {
        if (ReadHttpReply(reply).cut) {
            fail(IncompleteReplyRow(), true);
            return;
        }
        const StatusRow row = ReadSymtioReply(reply);
        // An answer without its status or error element is no answer of the service's.
        if (row.code == QLatin1String("-1")) {
            fail(row, true);
            return;
        }
        m_grid.AddStatusRow(row.code, row.text);
        break;
    }
    case GiftCardKind:
        // A Givex answer whose ETX had come was read on arrival; a store server that closes
        // before the dialogue gave its result has cut it short.
        if (m_givexExchange) {
            finishGivex();
            return;
        }
        if (m_storeDialogue && !m_storeDialogue->finished()) {
            fail(IncompleteReplyRow(), true);
            return;
        }
        break;
    default:
        break;
    }
    m_ended = true;
    m_state.bLookupDone = true;
}

void LookupClient::onSocketError()
{
    // The peer closed the connection, or reset it, which the socket reports alike:
    // Winsock1_Close reads the reply.
    if (!m_socket || m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    Winsock1_Error(int(m_socket->error()), m_socket->errorString());
}

void LookupClient::Winsock1_Error(int number, const QString& description)
{
    Q_UNUSED(number);
    fail(SocketErrorRow(description), m_received > 0);
}

void LookupClient::Timer1_Timer()
{
    m_state.bLookupDone = true;
}

void LookupClient::RunGivex(const QString& command, const QString& card, const QString& amount)
{
    m_state.sPayload = BuildGivexMessage(GivexType(command), m_settings.setting(Setting::G_USER),
                                         m_settings.setting(Setting::G_PASS), card, amount);
    m_state.iRequestKind = GiftCardKind;
    const QString site = m_settings.setting(Setting::G_IP);
    const int port = int(LeadingNumber(m_settings.setting(Setting::G_PORT)));

    m_givexExchange = true;
    const auto exchange = [&] {
        RestartTimer1(m_timings.givexMs);
        WaitForLookup(site, port);
        m_timer1.stop();
    };
    exchange();
    if (GivexType(command) == QLatin1String("A") && m_grid.cell(1, 0) != QLatin1String("210")) {
        m_grid.InitGrid(ResultGrid::StatusLayout);
        m_state.sPayload[1] = QLatin1Char('I');
        exchange();
    }
    m_givexExchange = false;
}

} // namespace zq
