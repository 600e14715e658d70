// The network lookups of the running bridge, end to end: requests over a pseudo-terminal,
// every outside service a scripted TCP server on 127.0.0.1 (named in platform.ini [hosts]
// or in the hive), the bytes each service receives captured, and the replies to the host
// compared byte for byte.
#include "lookups/ScriptedPeer.h"
#include "lookups/SupplierStockReader.h"
#include "support/BridgeProcess.h"
#include "support/NginxFixture.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

using namespace zq::test;

namespace {

// How a service meets the test's requests (the bridge's start-up request is always answered):
// Reset drops the connection with a TCP reset once the request has come.
enum class Mode { Answer, Hold, Refuse, Reset };

using Replies = QList<QByteArray>;
using Settings = QMap<QString, QString>;

// Every stock reply opens with this eight-column header, even when no service answered; the fault
// rows expect header plus kComplete alone in that case.
const QByteArray kStockHeader = "Vendor\tDC\tHand\tOrder\tCmtd\tDisc\tDate\tRetail\r\n";
// Five columns: the top list's rank, date and quantity, then the store-group history's rank and
// date. A row without a group history leaves the last two empty.
const QByteArray kRankHeader = "Rank\tDate\tQty\tRank\tDate\r\n";
// Every stock and sales-rank grid ends with this line, after its header and any data or failure
// rows.
const QByteArray kComplete = "COMPLETE\r\n";
// The request sent after each request under test: its answer marks the end of the reply.
const QByteArray kMarkerRequest = "FT BC\n";
// The marker request has no parameters and gets this fixed line at once, so everything the host
// receives before it belongs to the request under test.
const QByteArray kMarkerReply = "983\tCommand Missing Parameters\r\n";

// The raw GET the bridge sends ends its Accept lines, then a blank line, then one more CRLF.
// Waiting for all six bytes rather than the first blank line keeps the fake from answering early
// and makes requests() capture that trailing CRLF.
bool rawGetComplete(const QByteArray& r) { return r.endsWith("\r\n\r\n\r\n"); }
// These GETs carry no body, so the end of the header block is the end of the request.
bool httpGetComplete(const QByteArray& r) { return r.contains("\r\n\r\n"); }
// 46 is the length of the raw stock request stockLookup expects: a 33-byte prefix plus the item
// padded to 13 characters. The 13-digit item gives 33 + 13 = 46.
bool rawStockComplete(const QByteArray& r) { return r.size() >= 46; }
// A framed gift-card message ends at ETX (byte 3), which frame() writes in place of '}'.
bool givexComplete(const QByteArray& r) { return r.contains('\x03'); }
// A POST is complete once its headers, the declared body and a trailing CRLF have all arrived. For
// example, with the header end at offset 120 and a Content-length of 150, completion needs 120 + 4
// + 150 + 2 = 276 bytes.
bool postComplete(const QByteArray& r)
{
    const qsizetype headerEnd = r.indexOf("\r\n\r\n");
    const QRegularExpressionMatch m = QRegularExpression("Content-length: (\\d+)\r\n").match(QString::fromLatin1(r));
    // The header name is matched exactly as "Content-length" with a lower-case l. A request with
    // no such header never counts as complete.
    return headerEnd >= 0 && m.hasMatch() && r.size() >= headerEnd + 4 + m.captured(1).toInt() + 2;
}

// Wraps a body in a 200 reply whose Content-Length is exact and which asks for a close. The
// content fake's start-up reply is this wrapper around an empty body.
QByteArray httpReply(const QByteArray& body, const QByteArray& type = "text/xml")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Givex framing written readably: { STX, | FS, } ETX.
QByteArray frame(QByteArray text)
{
    // The three markers are distinct, so the order of replacement does not matter. For example
    // "{B|9|0|150.00}" becomes STX B FS 9 FS 0 FS 150.00 ETX. The parameter is taken by value, so
    // the caller's text is left as it was.
    return text.replace('{', char(2)).replace('|', char(28)).replace('}', char(3));
}

// An HTTP/1.0 reply with no Content-Length, so only the close marks its end. Traced into
// kIngramRows, 1500 on hand becomes "1,500", the list price 1234.5 becomes "$1,234.50" and PubDate
// 092007 becomes "09/2007".
const QByteArray kIngramReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<Result><MatchingRecs>1</MatchingRecs>"
    "<PubListPrice>1234.5</PubListPrice><PubDate>092007</PubDate><Discount>REG</Discount><Stock>"
    "<NV><OnHand>1500</OnHand><OnOrder>2</OnOrder></NV><TN><OnHand>0</OnHand><OnOrder>12</OnOrder></TN>"
    "<PA><OnHand>7</OnHand><OnOrder>0</OnOrder></PA><OR><OnHand>3</OnHand><OnOrder>4</OnOrder></OR>"
    "<IN><OnHand>12345</OnHand><OnOrder>1</OnOrder></IN></Stock></Result>";
// Each row holds vendor, warehouse code, on hand with thousands separators, on order, an empty
// committed column, discount, date and retail, in the order of the reply's warehouses.
const QByteArray kIngramRows = "Ingram\tNV\t1,500\t2\t\tREG\t09/2007\t$1,234.50\r\n"
                               "Ingram\tTN\t0\t12\t\tREG\t09/2007\t$1,234.50\r\n"
                               "Ingram\tPA\t7\t0\t\tREG\t09/2007\t$1,234.50\r\n"
                               "Ingram\tOR\t3\t4\t\tREG\t09/2007\t$1,234.50\r\n"
                               "Ingram\tIN\t12,345\t1\t\tREG\t09/2007\t$1,234.50\r\n";
// No matching records. This is the stock fake's start-up reply, so the bridge's start-up lookup
// ends without rows.
const QByteArray kNoMatch = "HTTP/1.0 200 OK\r\n\r\n<Result><MatchingRecs>0</MatchingRecs></Result>";

// 58 header characters, a price in cents, 4 more header characters, 19-character records.
const QByteArray kAppalachianReply =
    QByteArray(58, 'H') + "000000" + "hhhh" + "NV00100000000000025" + "XX00001000010000110" + "TN00005000070000030";
// The reply holds three records but only two rows are expected, so the record coded XX yields
// none. Its all-zero price leaves the retail column empty, while kAnchorReply's 001995 cents shows
// as "$19.95".
const QByteArray kAppalachianRows = "Appalachian\tNevada\t100\t0\t0\t25%\t\t\r\n"
                                    "Appalachian\tTennessee\t5\t7\t0\t30%\t\t\r\n";
// Same layout as kAppalachianReply, with one record and a price field of 1995 cents.
const QByteArray kAnchorReply = QByteArray(58, 'H') + "001995" + "hhhh" + "PA00012000030000140";
const QByteArray kAnchorRows = "Anchor\tPennsylvania\t12\t3\t1\t40%\t\t$19.95\r\n";

// Three supplier entries. The expected rows keep the first and third and drop the middle one,
// shorten "Baker &amp; Taylor Books" to "Baker & Taylor", and decode "B&amp;T Net" to "B&T Net".
const QByteArray kSupplierReply = httpReply(
    "<InventoryDetail><Supplier Code=\"BTX\">Baker &amp; Taylor Books</Supplier><Warehouse Code=\"MOM\">Momence"
    "</Warehouse><OnHand>12</OnHand><OnOrder>3</OnOrder><Demand>1</Demand>"
    "<Supplier Code=\"BSX\">BookSource Direct</Supplier><Warehouse Code=\"STL\">St Louis</Warehouse>"
    "<OnHand>99</OnHand><OnOrder>99</OnOrder><Demand>99</Demand>"
    "<Supplier Code=\"BTN\">B&amp;T Net</Supplier><Warehouse Code=\"COM\">Commerce</Warehouse>"
    "<OnHand>4</OnHand><OnOrder>0</OnOrder><Demand>2</Demand></InventoryDetail>");
// Supplier rows carry on hand, on order and demand, and leave discount, date and retail empty.
const QByteArray kSupplierRows = "Baker & Taylor\tMomence\t12\t3\t1\t\t\t\r\n"
                                 "B&T Net\tCommerce\t4\t0\t2\t\t\t\r\n";

// Each week is a list of rank, date and an optional quantity. A two-item week, like the
// store-group history's {"15", "2024-05-04"}, gives a week element without a qty element.
QByteArray rankReply(const QList<QByteArrayList>& weeks)
{
    QByteArray body = "<?xml version=\"1.0\"?><sales><product>";
    for (const QByteArrayList& w : weeks) {
        // value() returns an empty array for an index past the end, so a short week list yields
        // empty elements instead of failing.
        body += "<week><rank>" + w.value(0) + "</rank><date>" + w.value(1) + "</date>";
        if (w.size() > 2)
            body += "<qty>" + w.value(2) + "</qty>";
        body += "</week>";
    }
    return httpReply(body + "</product></sales>");
}

// Drops a connection with a TCP reset: no linger, then close.
void resetConnection(QTcpSocket* socket)
{
    // Linger switched on with a zero timeout makes the close send a TCP reset instead of an
    // orderly FIN. The fault rows expect the bridge to report this as "The remote host closed the
    // connection".
    const linger hard{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // abort() closes the socket at once and discards any unsent data, so the reset is the only
    // thing the bridge sees.
    socket->abort();
}

// One outside service: a scripted peer that answers each complete request with the reply set
// for it (by the order of the test's connections, the last reply repeating) and closes, or
// holds it unanswered (Mode::Hold, or a null reply), or resets the connection; refused, the
// service is a port where nothing listens.
class FakeService {
public:
    // The completion predicate decides when a request has wholly arrived. startupReply answers the
    // connections before m_base. The refused port is reserved at construction, so address() for
    // Mode::Refuse gives the same port each time it is called.
    FakeService(std::function<bool(const QByteArray&)> complete, QByteArray startupReply = {})
        : m_complete(std::move(complete)), m_startupReply(std::move(startupReply)), m_refusedPort(UnusedPort())
    {
        m_address = m_peer.start();
        // serve() runs on every arrival of data, so one connection may call it many times;
        // m_answered keeps it from answering twice.
        m_peer.onData([this](ScriptedPeer::Connection& c) { serve(c); });
    }

    // set() must come before startBridge: address() reads the mode, and startBridge writes that
    // address into the settings.
    void set(Mode mode, const Replies& replies = {})
    {
        m_mode = mode;
        m_replies = replies;
    }
    Mode mode() const { return m_mode; }
    QString address() const
    {
        // In Mode::Refuse the bridge is pointed at a port where nothing listens, so the scripted
        // peer itself is never connected to.
        return m_mode == Mode::Refuse ? QStringLiteral("127.0.0.1:%1").arg(m_refusedPort) : m_address;
    }
    // Counts every accepted connection, the start-up ones included.
    int connections() const { return m_peer.connectionCount(); }
    // The first n connections are the bridge's start-up request; the later ones the test's.
    void setStartupConnections(int n) { m_base = n; }
    // What the test's connections sent, in order.
    QByteArrayList requests()
    {
        QByteArrayList out;
        // Starts at m_base so the bridge's start-up request is left out; the order is the order in
        // which connections were accepted.
        for (int i = m_base; i < m_peer.connectionCount(); ++i)
            out << m_peer.connection(i).received;
        return out;
    }

private:
    void serve(ScriptedPeer::Connection& c)
    {
        // Nothing happens until the predicate holds for the bytes so far, and later data on a
        // connection already answered or reset is ignored.
        if (m_answered.contains(c.index) || !m_complete(c.received))
            return;
        // n counts the test's connections from zero; a negative n is a start-up connection.
        const int n = c.index - m_base;
        // The last reply repeats: with replies {a, b}, connections 0, 1 and 2 get a, b and b. With
        // no replies, qMin gives -1 and value(-1) yields a null array, which the Hold check treats
        // as unanswered.
        const QByteArray reply = n < 0 ? m_startupReply : m_replies.value(qMin(n, int(m_replies.size()) - 1));
        // A reset applies only to the test's connections; the start-up request is still answered.
        // The index is recorded so further data on it does nothing.
        if (n >= 0 && m_mode == Mode::Reset) {
            m_answered.insert(c.index);
            resetConnection(c.socket);
            return;
        }
        // A held connection stays open and unrecorded, so the bridge has to give up on it by its
        // own timeout.
        if (n >= 0 && (m_mode == Mode::Hold || reply.isNull()))
            return;
        // The index is recorded before replying so that data arriving after the reply is not
        // answered again.
        m_answered.insert(c.index);
        ReplyAndClose(c, reply);
    }

    ScriptedPeer m_peer;
    std::function<bool(const QByteArray&)> m_complete;
    QByteArray m_startupReply;
    // The port address() hands out in Mode::Refuse.
    quint16 m_refusedPort;
    QString m_address;
    Mode m_mode = Mode::Answer;
    Replies m_replies;
    // The number of start-up connections, set by startBridge; it is zero until then.
    int m_base = 0;
    // Indexes of connections already answered or reset.
    QSet<int> m_answered;
};

// A literal with its NUL bytes.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    // N - 1 drops only the literal's terminating NUL and keeps the embedded ones, which a plain
    // char* constructor would stop at. For example, bytes("X\0Y") is three bytes long.
    return QByteArray(text, qsizetype(N - 1));
}

// Splits text into one-byte pieces so that StoreServer writes one byte per timer tick.
QByteArrayList bytesOf(const QByteArray& text)
{
    QByteArrayList out;
    for (char c : text)
        out << QByteArray(1, c);
    return out;
}

// The store gift-card server's line dialogue: a greeting, the login answer, the request's
// answer, and the close on "QUIT". Each is sent as the pieces given, delayMs apart, one after
// the other as a server writes its lines (a later line never overtakes an earlier one).
class StoreServer {
public:
    struct Script {
        // The default greeting means a test that sets only the answers still gets a greeting.
        // Clearing it, as runFaultRow does for Mode::Hold, leaves the bridge waiting from the
        // start.
        QByteArrayList greeting{"100 ZEVO gift card server\r\n"};
        QByteArrayList loginAnswer;
        QByteArrayList requestAnswer;
        // The pause between pieces. The last piece of a queue is followed by no pause.
        int delayMs = 0;
        bool closeAfterAnswer = false; // closes once the answer is out, without waiting for QUIT
        bool resetAtLogin = false;     // resets the connection when the login line has come
    };

    // m_peer is declared before m_address, so it is constructed first and start() can fill the
    // address in the initialiser list.
    StoreServer() : m_address(m_peer.start())
    {
        // LowDelayOption switches off Nagle's algorithm so that small pieces leave as separate
        // writes instead of being merged, which the piecewise scripts rely on.
        m_peer.onConnect([this](ScriptedPeer::Connection& c) {
            c.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            send(c.socket, m_script.greeting, false);
        });
        m_peer.onData([this](ScriptedPeer::Connection& c) {
            // The state follows the count of whole CRLF-ended lines received in total: one line is
            // the login, two the request. A line arriving in fragments counts only once its CRLF
            // is in.
            const int lines = int(c.received.count("\r\n"));
            // QUIT is the third line, so it is checked first and closes the connection whatever
            // the line count.
            if (c.received.endsWith("QUIT\r\n")) {
                c.socket->disconnectFromHost();
            } else if (lines == 1 && m_script.resetAtLogin) {
                resetConnection(c.socket);
            } else if (lines == 1 && m_answered < 1) {
                m_answered = 1;
                send(c.socket, m_script.loginAnswer, false);
            } else if (lines == 2 && m_answered < 2) {
                m_answered = 2;
                send(c.socket, m_script.requestAnswer, m_script.closeAfterAnswer);
            }
        });
    }
    // Each answer becomes a single piece; the greeting, delay and close flags keep their defaults.
    void set(const QByteArray& loginAnswer, const QByteArray& requestAnswer)
    {
        m_script.loginAnswer = {loginAnswer};
        m_script.requestAnswer = {requestAnswer};
    }
    void set(const Script& script) { m_script = script; }
    QString address() const { return m_address; }
    // Only the first connection's bytes are returned; storeServerInPieces also checks that there
    // was just one.
    QByteArray received() { return m_peer.connectionCount() ? m_peer.connection(0).received : QByteArray(); }
    int connections() const { return m_peer.connectionCount(); }

private:
    // Pieces are appended to one queue and pumping starts only when idle. A login answer queued
    // while greeting pieces are still pending therefore goes out after them, never between them.
    void send(QTcpSocket* socket, const QByteArrayList& pieces, bool closeAfter)
    {
        m_queue += pieces;
        // Once any send asks for a close it stays asked, and the close comes after the whole
        // queue.
        m_closeAfter = m_closeAfter || closeAfter;
        if (!m_sending)
            pump(socket);
    }
    // Writes one piece, then schedules itself again. The call that finds the queue empty ends
    // sending and disconnects if a close was asked.
    void pump(QTcpSocket* socket)
    {
        if (m_queue.isEmpty()) {
            m_sending = false;
            if (m_closeAfter)
                socket->disconnectFromHost();
            return;
        }
        m_sending = true;
        socket->write(m_queue.takeFirst());
        socket->flush();
        // With pieces {"100 WEL", "COME\r"} and 200 ms, the first goes out at once, the second 200
        // ms later, and the final empty-queue call follows at 0 ms. The socket as context drops
        // the timer if the socket is destroyed first.
        QTimer::singleShot(m_queue.isEmpty() ? 0 : m_script.delayMs, socket, [this, socket] { pump(socket); });
    }

    ScriptedPeer m_peer;
    QString m_address;
    Script m_script;
    // How far the dialogue has been answered: 0 for nothing, 1 for the login, 2 for the request.
    int m_answered = 0;
    QByteArrayList m_queue;
    bool m_sending = false;
    bool m_closeAfter = false;
};

// One set of fakes, recreated for each test row. Each fake waits for its protocol's end of
// request; ingram answers its start-up lookup with no match, and content answers with an empty
// 200.
struct Services {
    FakeService ingram{rawGetComplete, kNoMatch};
    FakeService appalachian{rawStockComplete};
    FakeService anchor{rawStockComplete};
    FakeService content{httpGetComplete, httpReply({})};
    FakeService salesdata{httpGetComplete};
    FakeService hub{rawGetComplete};
    FakeService symtio{postComplete};
    FakeService givex{givexComplete};
    StoreServer storeServer;
    // When set, startBridge writes a fresh unused port for the gift-card host instead of the store
    // server's address.
    bool storeServerRefused = false;
};

QByteArray requestLine(const QByteArray& request)
{
    return request.left(request.indexOf("\r\n"));
}

} // namespace

// Mode and Script are used as QTest data columns, so they must be known to the meta-type system.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(StoreServer::Script)

class TestLookupsEndToEnd : public QObject {
    Q_OBJECT
private:
    // Recreated in init() so each row starts with new peers, empty capture lists and zero
    // connection counts.
    std::unique_ptr<Services> m_services;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<BridgeProcess> m_bridge;

    // Starts the bridge on the services with the given settings, and returns once its
    // start-up stock request has made its last connection and the host link is open.
    void startBridge(Settings settings)
    {
        Services& s = *m_services;
        // A port with no listener, used only when the store server should refuse.
        const QString refused = QStringLiteral("127.0.0.1:%1").arg(UnusedPort());
        // Six services are named in the ini file's [hosts] section. The HUB, the activation
        // service and the framed gift-card service are named through hive values below.
        m_bridge->writeIni(QStringLiteral("[hosts]\ningram=%1\nappalachian=%2\nanchor=%3\ncontentservice=%4\n"
                                          "salesdata=%5\ngiftcard=%6\n")
                               .arg(s.ingram.address(), s.appalachian.address(), s.anchor.address(),
                                    s.content.address(), s.salesdata.address(),
                                    s.storeServerRefused ? refused : s.storeServer.address()));
        // The framed service takes its host and port as separate values; section(':', 1) keeps
        // everything after the first colon.
        const QString givex = s.givex.address();
        // QMap::insert replaces existing keys, so these values override anything the caller passed
        // under the same names.
        settings.insert("IH_SITE", s.hub.address());
        settings.insert("SYM_SA", s.symtio.address());
        settings.insert("G_IP", givex.section(':', 0, 0));
        settings.insert("G_PORT", givex.section(':', 1));
        settings.insert("IH_BRANCH", "007");
        settings.insert("SAN", "7654321");
        settings.insert("PASSWORD", "storepw");
        settings.insert("SYM_SP", "sympw");
        settings.insert("G_USER", "usr");
        settings.insert("G_PASS", "gpw");
        // Without a VERSION the store type is NONE, which asks only ingram at start-up and on a
        // stock lookup.
        if (!settings.contains("VERSION"))
            settings.insert("VERSION", "NONE");
        QString hive = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n";
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            hive += QStringLiteral("\"%1\"=\"%2\"\n").arg(it.key(), it.value());
        m_bridge->writeHive(hive);

        // The start-up request ("ST9781414318011 ") asks Ingram and, by store type, the other
        // stock services once each; the fakes answer it while the test's event loop runs.
        QList<FakeService*> startup{&s.ingram};
        // The expected start-up connections follow the store type: ABA adds the content service,
        // and CBA adds the two raw stock services.
        if (settings.value("VERSION") == "ABA")
            startup << &s.content;
        if (settings.value("VERSION") == "CBA")
            startup << &s.appalachian << &s.anchor;
        for (FakeService* f : startup)
            f->setStartupConnections(f->mode() == Mode::Refuse ? 0 : 1);
        QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}, QString()));
        // Waits only until the start-up connection has been accepted, not until it has been
        // answered.
        for (FakeService* f : startup)
            if (f->mode() != Mode::Refuse)
                QTRY_VERIFY_WITH_TIMEOUT(f->connections() >= 1, 20000);
        // The host link must be open before the pty is written to; waitForStderr with 0 is polled
        // by QTRY until the line appears.
        QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->waitForStderr("host link open on", 0).isEmpty(), 20000);
    }

    // Sends a request line followed by the marker request and returns what the host received
    // before the marker's answer.
    QByteArray exchange(const QByteArray& request, qint64* elapsedMs = nullptr, int boundMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        // Both lines are written before any read; the test relies on the bridge answering in
        // order, so the marker's reply comes after the reply under test.
        m_pty->write(request + "\n");
        m_pty->write(kMarkerRequest);
        // On timeout readUntil returns what arrived so far, without the marker reply.
        QByteArray got = m_pty->readUntil(kMarkerReply, boundMs);
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        // The prefix makes the comparison fail and shows what did arrive.
        if (!got.endsWith(kMarkerReply))
            return "(no marker reply) " + got;
        got.chop(kMarkerReply.size());
        return got;
    }

private slots:
    void init()
    {
        // The services are created first so their addresses exist when startBridge writes the
        // settings.
        m_services = std::make_unique<Services>();
        m_pty = std::make_unique<PtyPair>();
        QVERIFY(m_pty->isValid());
        m_bridge = std::make_unique<BridgeProcess>();
    }
    void cleanup()
    {
        if (m_bridge)
            QCOMPARE(m_bridge->terminate(), 0);
        m_bridge.reset();
        m_pty.reset();
        // The fakes go last, after the bridge has stopped, so no connection reaches a peer being
        // destroyed.
        m_services.reset();
    }

    void stockLookup_data();
    void stockLookup();
    void salesRank_data();
    void salesRank();
    void hostileReplies_data();
    void hostileReplies();
    void hubQuery_data();
    void hubQuery();
    void storeGiftCardServer_data();
    void storeGiftCardServer();
    void givex_data();
    void givex();
    void symtio_data();
    void symtio();
    void symtioIdsNeverRepeat();
    void controlBytesInAField_data();
    void controlBytesInAField();
    void storeServerInPieces_data();
    void storeServerInPieces();
    void failingServices_data();
    void failingServices();
    void silentServices_data();
    void silentServices();
    void behindNginx_data();
    void behindNginx();

private:
    static void faultRows(bool silent);
    void runFaultRow();
};

void TestLookupsEndToEnd::stockLookup_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<Mode>("ingram");
    QTest::addColumn<Mode>("appalachian");
    QTest::addColumn<Mode>("content");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("contentRequestLine"); // empty: the content service is not asked
    // A lower bound on the reply time for rows in which a held service's own timeout ends the
    // wait.
    QTest::addColumn<int>("minElapsedMs");

    const QByteArray isbn13 = "9781414318011";
    // For an ISBN-13 the key becomes the ISBN-10, padded with three blanks and sent as Key. For
    // 9781414318011 the digits 141431801 give 1×10 + 4×9 + 1×8 + 4×7 + 3×6 + 1×5 + 8×4 + 0×3 + 1×2
    // = 139, and 139 mod 11 = 7, so the check digit is 11 − 7 = 4.
    const QByteArray rewritten = "GET /ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&Password=QDM47091"
                                 "&content=InventoryDetail&Key=1414318014%20%20%20 HTTP/1.1";
    // Rows come in service order, ingram then the two raw stock services, whatever order the
    // replies arrive in.
    QTest::newRow("CBA: Ingram, Appalachian and Anchor rows in order")
        << "CBA" << isbn13 << Mode::Answer << Mode::Answer << Mode::Answer
        << kStockHeader + kIngramRows + kAppalachianRows + kAnchorRows + kComplete << QByteArray() << 0;
    QTest::newRow("ABA: Ingram and supplier rows, ISBN-10 key")
        << "ABA" << isbn13 << Mode::Answer << Mode::Answer << Mode::Answer
        << kStockHeader + kIngramRows + kSupplierRows + kComplete << rewritten << 0;
    // An item that is not an ISBN-13 is sent as it stands, under a lower-case key with no padding.
    QTest::newRow("ABA: item that is no ISBN-13 keeps its key")
        << "ABA" << QByteArray("141431801X") << Mode::Answer << Mode::Answer << Mode::Answer
        << kStockHeader + kIngramRows + kSupplierRows + kComplete
        << QByteArray("GET /ContentCafe/ContentCafe.asmx/Single?UserID=ZEVO_OXT&Password=QDM47091"
                      "&content=InventoryDetail&key=141431801X HTTP/1.1")
        << 0;
    QTest::newRow("other store type: Ingram only")
        << "NONE" << isbn13 << Mode::Answer << Mode::Answer << Mode::Answer << kStockHeader + kIngramRows + kComplete
        << QByteArray() << 0;
    // A refused service adds no rows and no failure row; the others' rows stand.
    QTest::newRow("CBA: Appalachian refuses the connection")
        << "CBA" << isbn13 << Mode::Answer << Mode::Refuse << Mode::Answer
        << kStockHeader + kIngramRows + kAnchorRows + kComplete << QByteArray() << 0;
    // 3000 ms is the raw service's own bound, so the reply cannot come before it.
    QTest::newRow("CBA: Appalachian never answers, its 3 s end the wait")
        << "CBA" << isbn13 << Mode::Answer << Mode::Hold << Mode::Answer
        << kStockHeader + kIngramRows + kAnchorRows + kComplete << QByteArray() << 3000;
    QTest::newRow("ABA: content service never answers, its 4.5 s end the wait")
        << "ABA" << isbn13 << Mode::Answer << Mode::Answer << Mode::Hold << kStockHeader + kIngramRows + kComplete
        << rewritten << 4500;
    // Ingram's bound is the longest of the three, so this row's reply comes after 15 s.
    QTest::newRow("CBA: Ingram never answers, its 15 s end the wait")
        << "CBA" << isbn13 << Mode::Hold << Mode::Answer << Mode::Answer
        << kStockHeader + kAppalachianRows + kAnchorRows + kComplete << QByteArray() << 15000;
}

void TestLookupsEndToEnd::stockLookup()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, item);
    QFETCH(Mode, ingram);
    QFETCH(Mode, appalachian);
    QFETCH(Mode, content);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, contentRequestLine);
    QFETCH(int, minElapsedMs);

    Services& s = *m_services;
    // Each fake gets a single reply, and anchor always answers in this test.
    s.ingram.set(ingram, {kIngramReply});
    s.appalachian.set(appalachian, {kAppalachianReply});
    s.anchor.set(Mode::Answer, {kAnchorReply});
    s.content.set(content, {kSupplierReply});
    startBridge({{"VERSION", version}});

    qint64 elapsed = 0;
    // The stock request is "ST" with the item joined directly; the marker follows it.
    QCOMPARE(exchange("ST" + item, &elapsed), reply);
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));

    // The GET uses the absolute URL with the fake's own address, HTTP/1.0 and two Accept lines,
    // and ends with the extra CRLF rawGetComplete waits for.
    QCOMPARE(s.ingram.requests(),
             QByteArrayList{"GET http://" + s.ingram.address().toLatin1()
                            + "/cws/contentws.aspx?UserName=WPNJ_Qut85&queryType=9&startrecord=1&endrecord=1"
                              "&liveupdate=Y&query=bn%3D"
                            + item + " HTTP/1.0\r\nAccept: */*\r\nAccept: text/html\r\n\r\n\r\n"});
    // leftJustified pads to 13 but does not cut, so a 13-digit item is sent as it is.
    const QByteArray raw = "583920174665203KEYPHRASEXQR771920" + item.leftJustified(13, ' ');
    const bool cba = version == "CBA";
    // A refused service gets no connection at all, so it captures nothing.
    QCOMPARE(s.appalachian.requests(), cba && appalachian != Mode::Refuse ? QByteArrayList{raw} : QByteArrayList{});
    QCOMPARE(s.anchor.requests(), cba ? QByteArrayList{raw} : QByteArrayList{});
    const QByteArrayList contentRequests = s.content.requests();
    if (contentRequestLine.isEmpty()) {
        QVERIFY(contentRequests.isEmpty());
    } else {
        QCOMPARE(contentRequests.size(), 1);
        // Only the request line is compared, since the headers the bridge adds are not fixed here.
        QCOMPARE(requestLine(contentRequests.first()), contentRequestLine);
    }
}

void TestLookupsEndToEnd::salesRank_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<Mode>("groupHistory");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("sku"); // as sent in both request lines
    QTest::addColumn<int>("minElapsedMs");

    QTest::newRow("two histories side by side")
        << QByteArray("9781414318011") << Mode::Answer
        << kRankHeader + "12\t2024-05-04\t340\t15\t2024-05-04\r\n13\t2024-04-27\t298\t19\t2024-04-27\r\n" + kComplete
        << QByteArray("9781414318011") << 0;
    // The trailing blank is kept and sent percent-encoded as %20 in both request lines.
    QTest::newRow("trailing blank of the item is sent")
        << QByteArray("9781414318011 ") << Mode::Answer
        << kRankHeader + "12\t2024-05-04\t340\t15\t2024-05-04\r\n13\t2024-04-27\t298\t19\t2024-04-27\r\n" + kComplete
        << QByteArray("9781414318011%20") << 0;
    // When the group history is held, the rows keep the top list's three columns and leave the
    // last two empty.
    QTest::newRow("store-group history never answers, its 4.5 s end the wait")
        << QByteArray("9781414318011") << Mode::Hold
        << kRankHeader + "12\t2024-05-04\t340\t\t\r\n13\t2024-04-27\t298\t\t\r\n" + kComplete
        << QByteArray("9781414318011") << 4500;
}

void TestLookupsEndToEnd::salesRank()
{
    QFETCH(QByteArray, item);
    QFETCH(Mode, groupHistory);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sku);
    QFETCH(int, minElapsedMs);

    Services& s = *m_services;
    // The top list carries quantities and the group history does not, matching the five-column
    // header.
    const QByteArray top = rankReply({{"12", "2024-05-04", "340"}, {"13", "2024-04-27", "298"}});
    const QByteArray group = rankReply({{"15", "2024-05-04"}, {"19", "2024-04-27"}});
    // A null reply holds that request unanswered.
    s.salesdata.set(Mode::Answer, {top, groupHistory == Mode::Hold ? QByteArray() : group});
    startBridge({});

    qint64 elapsed = 0;
    QCOMPARE(exchange("SS" + item, &elapsed), reply);
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));
    const QByteArrayList requests = s.salesdata.requests();
    // Exactly two requests: the top list first, then the group history, so the second connection
    // gets the group reply.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requestLine(requests.at(0)), "GET /toplist.cfm?noback=15&sku=" + sku + " HTTP/1.1");
    QCOMPARE(requestLine(requests.at(1)), "GET /cmta.cfm?noback=15&sku=" + sku + " HTTP/1.1");
}

void TestLookupsEndToEnd::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Replies>("salesdata"); // the top list, then the store-group history
    QTest::addColumn<QByteArray>("content"); // the supplier reply
    QTest::addColumn<QByteArray>("reply");
    // An upper bound here: the reply must arrive before it.
    QTest::addColumn<int>("boundMs"); // the request's normal interval: its timers
    QTest::addColumn<QByteArray>("ingram"); // the stock service's reply

    // About 1 MB: 140,000 nested elements (a document tree of it took minutes, then crashed).
    const QByteArray deep = httpReply("<?xml version=\"1.0\"?><sales><product>" + QByteArray("<a>").repeated(140000)
                                      + QByteArray("</a>").repeated(140000) + "</product></sales>");
    const QByteArray top = rankReply({{"12", "2024-05-04", "340"}, {"13", "2024-04-27", "298"}});
    const QByteArray group = rankReply({{"15", "2024-05-04"}, {"19", "2024-04-27"}});
    // An empty inventory document, so any supplier lookup adds no rows.
    const QByteArray none = httpReply("<InventoryDetail/>");
    // The failure row is padded to the rank grid's five columns: code, text and three empty
    // fields.
    const QByteArray unreadable = "989\tUnreadable Reply\t\t\t\r\n";
    // The nesting alone is 140,000 × 3 + 140,000 × 4 = 980,000 bytes. The unreadable row replaces
    // every rank row.
    QTest::newRow("sales rank: top list nested 140,000 deep is unreadable")
        << QByteArray("SS9781414318011") << "NONE" << Replies{deep, group} << none << kRankHeader + unreadable + kComplete
        << 9000 << kIngramReply;
    // With only the group history unreadable, the top list's rows stand with empty group columns,
    // followed by the failure row.
    QTest::newRow("sales rank: group history nested 140,000 deep is unreadable")
        << QByteArray("SS9781414318011") << "NONE" << Replies{top, deep} << none
        << kRankHeader + "12\t2024-05-04\t340\t\t\r\n13\t2024-04-27\t298\t\t\r\n" + unreadable + kComplete << 9000
        << kIngramReply;
    // About 1 MB of bare supplier markers in one document: read in one pass, and only so many rows.
    QTest::newRow("supplier stock: 1 MB of supplier markers")
        << QByteArray("ST9781414318011") << "ABA" << Replies{top}
        << httpReply("<Inventory>" + QByteArray("<Supplier Code=").repeated(66667) + "</Inventory>")
        << kStockHeader + kIngramRows + QByteArray("\t\t\t\t\t\t\t\r\n").repeated(zq::kMaxSupplierRows) + kComplete << 4500
        << kIngramReply;
    // A stock reply whose body ends before its Content-Length: cut figures are no stock, and
    // the host is told.
    const qsizetype cut = kIngramReply.indexOf("<OnHand>") + 40;
    // The cut lands 40 bytes past the first OnHand tag while the header claims 5000 bytes, so the
    // body is short. The failure row is padded to the stock grid's eight columns.
    QTest::newRow("stock: Ingram reply cut short of its length")
        << QByteArray("ST9781414318011") << "NONE" << Replies{top} << none
        << kStockHeader + "989\tIncomplete Reply\t\t\t\t\t\t\r\n" + kComplete << 15000
        << QByteArray(kIngramReply).replace("\r\n\r\n", "\r\nContent-Length: 5000\r\n\r\n").left(cut);
}

// Replies that try to hurt: each is answered within the request's normal interval, and the
// bridge goes on serving.
void TestLookupsEndToEnd::hostileReplies()
{
    // Each row is also checked for a bound, that the process is alive, and that it answers a
    // follow-up.
    QFETCH(QByteArray, request);
    QFETCH(QString, version);
    QFETCH(Replies, salesdata);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reply);
    QFETCH(int, boundMs);
    QFETCH(QByteArray, ingram);

    Services& s = *m_services;
    s.ingram.set(Mode::Answer, {ingram});
    s.salesdata.set(Mode::Answer, salesdata);
    s.content.set(Mode::Answer, {content});
    startBridge({{"VERSION", version}});

    qint64 elapsed = 0;
    QCOMPARE(exchange(request, &elapsed), reply);
    // The reply must come strictly within the bound, so a hostile reply cannot stretch the wait.
    QVERIFY2(elapsed < boundMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(m_bridge->process().state(), QProcess::Running);
    // An FT with an unknown option is answered at once with a fixed line, which shows the bridge
    // still reads and answers the host line by line.
    QCOMPARE(exchange("FT xx y.dat"), QByteArray("989\txx -- Not a Valid Option\r\n"));
}

void TestLookupsEndToEnd::hubQuery_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("serviceReply");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("reply");

    // HTTP/1.0 without a Content-Length: the HUB reply ends at the close.
    const QByteArray html = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // bid comes from IH_BRANCH and mod from the request. In the reply, the first blank turns into
    // a tab and the LF into CRLF.
    QTest::newRow("module query") << QByteArray("IH INV") << html + "210 Stock found\n"
                                  << QByteArray("/docs/cgi-bin/ihs.cgi?bid=007&mod=INV")
                                  << QByteArray("210\tStock found\r\n");
    // For upper-case MLFB, runs of blanks between the command and the id collapse and trailing
    // blanks are dropped, but the blank inside the text is kept.
    QTest::newRow("MLFB with command, id and trailing text")
        << QByteArray("IH MLFB ADD   42  two words  ") << html + "211 List updated\n"
        << QByteArray("/docs/cgi-bin/ihs.cgi?bid=007&mod=MLFB&cmd=ADD&mlid=42&pts=two words")
        << QByteArray("211\tList updated\r\n");
    // Lower-case mlfb is not split, and the words after the module are not sent.
    QTest::newRow("lower-case mlfb is a plain module")
        << QByteArray("IH mlfb ADD 42") << html + "404 Unknown module\n"
        << QByteArray("/docs/cgi-bin/ihs.cgi?bid=007&mod=mlfb") << QByteArray("404\tUnknown module\r\n");
    // Only 11 of the 40 announced body bytes arrive, so the reply is incomplete.
    QTest::newRow("body cut short of its Content-Length")
        << QByteArray("IH INV") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n210 Stock f")
        << QByteArray("/docs/cgi-bin/ihs.cgi?bid=007&mod=INV") << QByteArray("989\tIncomplete Reply\r\n");
    // With no header block, the whole reply is read as the body.
    QTest::newRow("reply without text/html is read from its start")
        << QByteArray("IH INV") << QByteArray("500 Service down\n") << QByteArray("/docs/cgi-bin/ihs.cgi?bid=007&mod=INV")
        << QByteArray("500\tService down\r\n");
}

void TestLookupsEndToEnd::hubQuery()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, serviceReply);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, reply);

    m_services->hub.set(Mode::Answer, {serviceReply});
    startBridge({});
    QCOMPARE(exchange(request), reply);
    // The HUB GET has the same shape as the stock GET, but with a bare path instead of an absolute
    // URL.
    QCOMPARE(m_services->hub.requests(),
             QByteArrayList{"GET " + target + " HTTP/1.0\r\nAccept: */*\r\nAccept: text/html\r\n\r\n\r\n"});
}

void TestLookupsEndToEnd::storeGiftCardServer_data()
{
    QTest::addColumn<QByteArray>("loginAnswer");
    QTest::addColumn<QByteArray>("requestAnswer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("serverReceived");
    QTest::addColumn<QByteArray>("reply");

    // The server's line is read whole: its first word, then the rest; its line end stays out.
    QTest::newRow("login accepted") << QByteArray("110 Welcome\r\n") << QByteArray("210 Activated 25.00\r\n") << false
                                    << QByteArray("7654321 storepw\r\nSA 6035123412341234 25.00\r\nQUIT\r\n")
                                    << QByteArray("210\tActivated 25.00\r\n");
    // An answer with no blank gets a tab and an empty second field.
    QTest::newRow("answer without a blank stays one line")
        << QByteArray("110 Welcome\r\n") << QByteArray("OK\r\n") << false
        << QByteArray("7654321 storepw\r\nSA 6035123412341234 25.00\r\nQUIT\r\n") << QByteArray("OK\t\r\n");
    // After a refused login the bridge sends QUIT without the request and passes the login answer
    // on.
    QTest::newRow("login refused") << QByteArray("530 Login refused\r\n") << QByteArray() << false
                                   << QByteArray("7654321 storepw\r\nQUIT\r\n") << QByteArray("530\tLogin refused\r\n");
    // A refused connection never reaches the server, so nothing is received.
    QTest::newRow("connection refused") << QByteArray() << QByteArray() << true << QByteArray()
                                        << QByteArray("-1\tConnection refused\r\n");
}

void TestLookupsEndToEnd::storeGiftCardServer()
{
    QFETCH(QByteArray, loginAnswer);
    QFETCH(QByteArray, requestAnswer);
    QFETCH(bool, refused);
    QFETCH(QByteArray, serverReceived);
    QFETCH(QByteArray, reply);

    m_services->storeServer.set(loginAnswer, requestAnswer);
    // Must be set before startBridge, which reads it when writing the ini file.
    m_services->storeServerRefused = refused;
    // G_USEGIVEX 0 sends SA to the line-based store server instead of the framed service.
    startBridge({{"G_USEGIVEX", "0"}});
    QCOMPARE(exchange("SA 6035123412341234 25.00"), reply);
    QCOMPARE(m_services->storeServer.received(), serverReceived);
}

void TestLookupsEndToEnd::givex_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Replies>("serviceReplies");
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<QByteArray>("reply");

    // The activation message is type A, a 0, a fixed field, the G_USER and G_PASS values, the card
    // and the amount. The retry differs only in its type letter.
    const QByteArray sa = frame("{A|0|ZEVO|usr|gpw|6035123412341234|25.00}");
    const QByteArray saAsI = frame("{I|0|ZEVO|usr|gpw|6035123412341234|25.00}");
    // A third field of 0 approves. The host gets 210, the amount and the part of the fourth field
    // before ':', so "44561:ok" gives 44561.
    QTest::newRow("activation accepted") << QByteArray("SA 6035123412341234 25.00") << Mode::Answer
                                         << Replies{frame("{A|9|0|44561:ok|25.00}")} << QByteArrayList{sa}
                                         << QByteArray("210\t25.00\t44561\r\n");
    // Refusal code 6 triggers a retry as type I, and the second reply from the list answers it.
    QTest::newRow("activation refused, retried as type I")
        << QByteArray("SA 6035123412341234 25.00") << Mode::Answer
        << Replies{frame("{A|9|6|Card not active|x}"), frame("{I|9|0|77:ok|25.00}")} << QByteArrayList{sa, saAsI}
        << QByteArray("210\t25.00\t77\r\n");
    // When the retry is refused too, the host gets the retry's code and text, not the first
    // refusal.
    QTest::newRow("retry refused too: only its answer is sent")
        << QByteArray("SA 6035123412341234 25.00") << Mode::Answer
        << Replies{frame("{A|9|6|Card not active|x}"), frame("{I|9|8|Card blocked|x}")} << QByteArrayList{sa, saAsI}
        << QByteArray("8\tCard blocked\r\n");
    // The balance message carries no password field, and the reply's amount is passed on after
    // 210.
    QTest::newRow("balance") << QByteArray("IN 6035123412341234") << Mode::Answer
                             << Replies{frame("{B|9|0|150.00}")}
                             << QByteArrayList{frame("{B|0|ZEVO|usr|6035123412341234}")}
                             << QByteArray("210\t150.00\r\n");
    // Closed before ETX: the balance "15." may be 15.00 or 150.00; never an approval.
    QTest::newRow("balance cut before ETX") << QByteArray("IN 6035123412341234") << Mode::Answer
                                            << Replies{frame("{B|9|0|15.")}
                                            << QByteArrayList{frame("{B|0|ZEVO|usr|6035123412341234}")}
                                            << QByteArray("989\tIncomplete Reply\r\n");
    // With a single reply, the last-reply rule gives the retry the same cut answer, so both fail
    // and the host gets one failure line.
    QTest::newRow("activation cut before ETX, retried as type I")
        << QByteArray("SA 6035123412341234 25.00") << Mode::Answer << Replies{frame("{A|9|0|AUTH7:x|15.")}
        << QByteArrayList{sa, saAsI} << QByteArray("989\tIncomplete Reply\r\n");
    // A refused port captures no messages, and the retry fails the same way.
    QTest::newRow("connection refused, retry refused") << QByteArray("SA 6035123412341234 25.00") << Mode::Refuse
                                                       << Replies{} << QByteArrayList{}
                                                       << QByteArray("-1\tConnection refused\r\n");
}

void TestLookupsEndToEnd::givex()
{
    QFETCH(QByteArray, request);
    QFETCH(Mode, mode);
    QFETCH(Replies, serviceReplies);
    QFETCH(QByteArrayList, messages);
    QFETCH(QByteArray, reply);

    m_services->givex.set(mode, serviceReplies);
    startBridge({{"G_USEGIVEX", "1"}});
    QCOMPARE(exchange(request), reply);
    QCOMPARE(m_services->givex.requests(), messages);
}

void TestLookupsEndToEnd::symtio_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("serviceReply");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    QTest::newRow("activated") << Mode::Answer
                               << head + "<R><ACTIVATION_STATUS>Activated</ACTIVATION_STATUS></R>"
                               << QByteArray("210\tActivated\r\n");
    // The error description is trimmed of the CRs, LFs and blanks around it.
    QTest::newRow("service error description")
        << Mode::Answer << head + "<R><ERROR_DESCRIPTION>\r\n  Code already used\r\n </ERROR_DESCRIPTION></R>"
        << QByteArray("989\tCode already used\r\n");
    // The body has 27 of the 90 bytes announced.
    QTest::newRow("body cut short of its Content-Length")
        << Mode::Answer << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n<R><ACTIVATION_STATUS>Activ")
        << QByteArray("989\tIncomplete Reply\r\n");
    // A reply with neither a status nor an error description counts as the service being
    // unavailable.
    QTest::newRow("neither status nor error") << Mode::Answer << head + "<R>maintenance</R>"
                                              << QByteArray("-1\tSERVICE UNAVAILABLE\r\n");
    QTest::newRow("connection refused") << Mode::Refuse << QByteArray() << QByteArray("-1\tConnection refused\r\n");
}

void TestLookupsEndToEnd::symtio()
{
    QFETCH(Mode, mode);
    QFETCH(QByteArray, serviceReply);
    QFETCH(QByteArray, reply);

    m_services->symtio.set(mode, {serviceReply});
    startBridge({});
    // The SY fields map to the form as isbn, activationcode, price, action, taxcharged and
    // postalcode, with ACTIVATE sent as lower-case activate.
    QCOMPARE(exchange("SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301"), reply);
    const QByteArrayList requests = m_services->symtio.requests();
    // A refused connection leaves no request to check.
    if (mode == Mode::Refuse) {
        QVERIFY(requests.isEmpty());
        return;
    }
    QCOMPARE(requests.size(), 1);
    // The transaction id is the bridge's local time: check its form, then compare the rest.
    QByteArray request = requests.first();
    // Any 14 digits are accepted: the id is not fixed in time, so only its form is checked.
    const QRegularExpressionMatch id =
        QRegularExpression("&transactionid=(\\d{14})&").match(QString::fromLatin1(request));
    QVERIFY(id.hasMatch());
    // The form is checked, then the id is blanked with a fixed placeholder so the rest can be
    // compared byte for byte.
    request.replace(id.captured(1).toLatin1(), "YYYYMMDDHHMMSS");
    const QByteArray body = "san=7654321&password=sympw&isbn=9781414318011&price=19.95&activationcode=ACT-77"
                            "&taxcharged=1.20&postalcode=30301&transactionid=YYYYMMDDHHMMSS&action=activate";
    // Content-length counts the body only, and the CRLF after the body is the extra 2 bytes
    // postComplete waits for.
    QCOMPARE(request, "POST /activate HTTP/1.0\r\nHost: " + m_services->symtio.address().toLatin1()
                          + "\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body + "\r\n");
}

// Activations sent back to back, most often within one second, and one after a restart:
// every transaction id is new, later than the one before, and 14 digits.
void TestLookupsEndToEnd::symtioIdsNeverRepeat()
{
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    m_services->symtio.set(Mode::Answer, {head + "<R><ACTIVATION_STATUS>Activated</ACTIVATION_STATUS></R>"});
    // Set before the first start too; the restarted bridge makes a new start-up lookup and needs
    // this reply.
    m_services->ingram.set(Mode::Answer, {kNoMatch}); // the start-up request after the restart
    startBridge({});
    const QByteArray sy = "SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301";
    QCOMPARE(exchange(sy), QByteArray("210\tActivated\r\n"));
    QCOMPARE(exchange(sy), QByteArray("210\tActivated\r\n"));
    // The fakes live on across the restart, so requests() gathers all three activations in order.
    QCOMPARE(m_bridge->terminate(), 0);
    QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}));
    QCOMPARE(exchange(sy), QByteArray("210\tActivated\r\n"));

    QStringList ids;
    for (const QByteArray& request : m_services->symtio.requests())
        ids << QRegularExpression("&transactionid=(\\d{14})&").match(QString::fromLatin1(request)).captured(1);
    QCOMPARE(ids.size(), 3);
    for (int i = 1; i < ids.size(); ++i)
        QVERIFY2(!ids.at(i - 1).isEmpty() && ids.at(i - 1) < ids.at(i), qPrintable(ids.join(' ')));
}

void TestLookupsEndToEnd::controlBytesInAField_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("service");
    QTest::addColumn<Replies>("serviceReplies"); // the store server: login answer, answer
    QTest::addColumn<QByteArray>("reply");

    const QByteArray html = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // CR and LF inside the line each become a blank (hence "Member  found"), and the tab and NUL
    // become one blank each. Only the final LF ends the line.
    QTest::newRow("HUB") << QByteArray("IH INV") << Settings{} << "hub"
                         << Replies{html + bytes("200 Member\r\nfound\tX\0Y\n")}
                         << QByteArray("200\tMember  found X Y\r\n");
    // Each CRLF inside a field becomes two blanks, so "44\r\n561" reaches the host as "44  561".
    QTest::newRow("Givex") << QByteArray("SA 6035123412341234 25.00") << Settings{{"G_USEGIVEX", "1"}} << "givex"
                           << Replies{frame("{A|9|0|44\r\n561:ok|25.\r\n00}")} << QByteArray("210\t25.  00\t44  561\r\n");
    // Only the first line of the store server's answer is used; the second never reaches the host.
    QTest::newRow("store server: a second line is no line of the host's")
        << QByteArray("SA 6035123412341234 25.00") << Settings{{"G_USEGIVEX", "0"}} << "store"
        << Replies{"110 ok\r\n", "210 APPROVED 25.00\r\n999\tINJECTED LINE\r\n"}
        << QByteArray("210\tAPPROVED 25.00\r\n");
    // The tab, NUL and ESC each turn into a blank; the ESC followed by a blank gives the two
    // blanks before 25.00.
    QTest::newRow("store server: TAB and NUL in the answer")
        << QByteArray("SA 6035123412341234 25.00") << Settings{{"G_USEGIVEX", "0"}} << "store"
        << Replies{"110 ok\r\n", bytes("210 APP\tRO\0VED\x1b 25.00\r\n")}
        << QByteArray("210\tAPP RO VED  25.00\r\n");
    // "R\r\nE\tG\0" becomes "R  E G ": two blanks for CRLF and one each for the tab and NUL.
    QTest::newRow("stock XML") << QByteArray("ST9781414318011") << Settings{} << "ingram"
                               << Replies{QByteArray(kIngramReply).replace("<Discount>REG</Discount>",
                                                                           bytes("<Discount>R\r\nE\tG\0</Discount>"))}
                               << kStockHeader + QByteArray(kIngramRows).replace("\tREG\t", "\tR  E G \t") + kComplete;
    // Character references are decoded first and then blanked: &#10; gives one blank, &#13;&#10;
    // gives two.
    QTest::newRow("sales rank") << QByteArray("SS9781414318011") << Settings{} << "salesdata"
                                << Replies{rankReply({{"12", "01/07&#10;2024", "340"}}),
                                           rankReply({{"15", "01/07&#13;&#10;2024"}})}
                                << kRankHeader + "12\t01/07 2024\t340\t15\t01/07  2024\r\n" + kComplete;
    // The inner CRLF becomes two blanks while the CRs, LFs and blanks at the edges are trimmed.
    QTest::newRow("Symtio") << QByteArray("SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301") << Settings{} << "symtio"
                            << Replies{"HTTP/1.0 200 OK\r\n\r\n<R><ERROR_DESCRIPTION>\r\n  Code\r\nalready used\r\n "
                                       "</ERROR_DESCRIPTION></R>"}
                            << QByteArray("989\tCode  already used\r\n");
}

// A control character inside a service's field reaches the host as a blank: one line per
// row, the clean reply's columns.
void TestLookupsEndToEnd::controlBytesInAField()
{
    QFETCH(QByteArray, request);
    QFETCH(Settings, settings);
    QFETCH(QString, service);
    QFETCH(Replies, serviceReplies);
    QFETCH(QByteArray, reply);

    Services& s = *m_services;
    QMap<QString, FakeService*> byName{{"hub", &s.hub}, {"givex", &s.givex}, {"ingram", &s.ingram},
                                       {"salesdata", &s.salesdata}, {"symtio", &s.symtio}};
    // Missing answers default to empty arrays.
    if (service == "store")
        s.storeServer.set(serviceReplies.value(0), serviceReplies.value(1));
    else
        byName.value(service)->set(Mode::Answer, serviceReplies);
    startBridge(settings);
    QCOMPARE(exchange(request), reply);
    // The activity log has one dated record per line: no line of a service's own.
    QFile logFile(m_bridge->driveC() + "/zevoqln.log");
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();
    // Each record's text follows a timestamp and two blanks, so the reply's first line must appear
    // as a whole record.
    QVERIFY(log.contains("  " + reply.left(reply.indexOf("\r\n")) + "\r\n"));
    for (const QByteArray& record : log.split('\n')) {
        // Splitting on LF leaves a CR at the end of each record; the empty piece after the last LF
        // is skipped.
        if (!record.isEmpty() && record != "\r")
            QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  [^\\r]*\\r$")
                         .match(QString::fromLatin1(record))
                         .hasMatch(),
                     record.constData());
    }
}

void TestLookupsEndToEnd::storeServerInPieces_data()
{
    QTest::addColumn<StoreServer::Script>("script");
    QTest::addColumn<QByteArray>("serverReceived");
    QTest::addColumn<QByteArray>("reply");

    // The dialogue the store server must receive, whatever way its own lines arrive.
    const QByteArray dialogue = "7654321 storepw\r\nSA 6035123412341234 25.00\r\nQUIT\r\n";
    StoreServer::Script pieces;
    // Each line is split mid-word and sent in two pieces 200 ms apart.
    pieces.greeting = {"100 WEL", "COME\r"};
    pieces.loginAnswer = {"110 RE", "ADY\r"};
    pieces.requestAnswer = {"200 APPRO", "VED 25.00\r"};
    pieces.delayMs = 200;
    QTest::newRow("pieces 0.2 s apart") << pieces << dialogue << QByteArray("200\tAPPROVED 25.00\r\n");

    // This local shadows the bytes() helper for the rest of the function; bytesOf is used here
    // instead.
    StoreServer::Script bytes;
    bytes.greeting = bytesOf("100 WELCOME\r\n");
    bytes.loginAnswer = bytesOf("110 READY\r\n");
    bytes.requestAnswer = bytesOf("210 APPROVED 25.00\r\n");
    // At 10 ms between pieces, the 13-byte greeting alone takes about 120 ms to go out.
    bytes.delayMs = 10;
    QTest::newRow("a byte at a time") << bytes << dialogue << QByteArray("210\tAPPROVED 25.00\r\n");

    // The server closes after half an answer, so the bridge never sends QUIT.
    StoreServer::Script cut;
    cut.loginAnswer = {"110 ok\r\n"};
    cut.requestAnswer = {"210 APPRO"};
    cut.closeAfterAnswer = true;
    QTest::newRow("answer cut before its line end")
        << cut << QByteArray("7654321 storepw\r\nSA 6035123412341234 25.00\r\n") << QByteArray("989\tIncomplete Reply\r\n");

    // The bridge reads 1 MiB of it, then gives up: one failure line.
    StoreServer::Script huge;
    huge.loginAnswer = {"110 ok\r\n"};
    // 50 << 20 is 52,428,800 bytes in one line with no line end.
    huge.requestAnswer = {"210 " + QByteArray(50 << 20, '9')};
    QTest::newRow("answer of 50 MB") << huge << QByteArray("7654321 storepw\r\nSA 6035123412341234 25.00\r\n")
                                     << QByteArray("-1\tReply too large\r\n");
}

// TCP keeps no line boundaries: however the server's lines come in pieces, the dialogue is
// the same, the credentials go out once and the host gets one line.
void TestLookupsEndToEnd::storeServerInPieces()
{
    QFETCH(StoreServer::Script, script);
    QFETCH(QByteArray, serverReceived);
    QFETCH(QByteArray, reply);

    m_services->storeServer.set(script);
    startBridge({{"G_USEGIVEX", "0"}});
    QCOMPARE(exchange("SA 6035123412341234 25.00"), reply);
    QCOMPARE(m_services->storeServer.received(), serverReceived);
    // One connection only: pieces arriving slowly must not make the bridge connect again.
    QCOMPARE(m_services->storeServer.connections(), 1);
}

// One table for every request kind and every way a service fails it: refusing, resetting,
// cutting its answer short (failingServices) and never answering (silentServices, which
// waits out each request's bound). Each request gets exactly one reply, byte for byte: a
// status request its failure row, a stock or sales-rank request its grid with the failure
// row of a reply that came and cannot be used.
void TestLookupsEndToEnd::faultRows(bool silent)
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("service");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Replies>("serviceReplies"); // the store server: login answer, answer
    QTest::addColumn<QByteArray>("reply");

    const QByteArray st = "ST9781414318011";
    const QByteArray ss = "SS9781414318011";
    const QByteArray ih = "IH INV";
    const QByteArray sy = "SY 9781414318011 ACT-77 19.95 ACTIVATE 1.20 30301";
    const QByteArray in = "IN 6035123412341234";
    const QByteArray sa = "SA 6035123412341234 25.00";
    const Settings none{{"VERSION", "NONE"}};
    const Settings cba{{"VERSION", "CBA"}};
    const Settings aba{{"VERSION", "ABA"}};
    const Settings givex{{"G_USEGIVEX", "1"}};
    const Settings store{{"G_USEGIVEX", "0"}};
    // What the bridge reports for a status request whose connection was reset.
    const QByteArray closed = "-1\tThe remote host closed the connection\r\n";
    const QByteArray refused = "-1\tConnection refused\r\n";
    // Padded to the stock grid's eight columns: code, text and six empty fields.
    const QByteArray stockIncomplete = "989\tIncomplete Reply\t\t\t\t\t\t\r\n";

    // The silent rows need no replies; Mode::Hold keeps each service quiet until the request's
    // bound.
    if (silent) {
        QTest::newRow("IH, HUB silent") << ih << Settings{} << "hub" << Mode::Hold << Replies{}
                                        << QByteArray("-1\tTimeout\r\n");
        QTest::newRow("SY, Symtio silent") << sy << Settings{} << "symtio" << Mode::Hold << Replies{}
                                           << QByteArray("-1\tTimeout\r\n");
        QTest::newRow("IN, Givex silent") << in << givex << "givex" << Mode::Hold << Replies{}
                                          << QByteArray("-1\tTimeout\r\n");
        QTest::newRow("SA, store server silent") << sa << store << "store" << Mode::Hold << Replies{}
                                                 << QByteArray("-1\tTimeout\r\n");
        return;
    }

    // A stock service that never answered leaves its rows out; the others' rows stand.
    QTest::newRow("ST, Ingram refuses") << st << none << "ingram" << Mode::Refuse << Replies{} << kStockHeader + kComplete;
    QTest::newRow("ST, Ingram resets") << st << none << "ingram" << Mode::Reset << Replies{} << kStockHeader + kComplete;
    // indexOf finds the 12-byte "<PA><OnHand>", so + 13 keeps the first character of its value and
    // the document stops mid-element at the close.
    QTest::newRow("ST, Ingram's document cut by the close")
        << st << none << "ingram" << Mode::Answer << Replies{kIngramReply.left(kIngramReply.indexOf("<PA><OnHand>") + 13)}
        << kStockHeader + stockIncomplete + kComplete;
    // A reset raw stock service adds no rows, and the other two services' rows stand.
    QTest::newRow("ST, Appalachian resets") << st << cba << "appalachian" << Mode::Reset << Replies{}
                                            << kStockHeader + kIngramRows + kAnchorRows + kComplete;
    QTest::newRow("ST, supplier service refuses") << st << aba << "content" << Mode::Refuse << Replies{}
                                                  << kStockHeader + kIngramRows + kComplete;
    QTest::newRow("ST, supplier service resets") << st << aba << "content" << Mode::Reset << Replies{}
                                                 << kStockHeader + kIngramRows + kComplete;
    // + 9 keeps "<OnHand>1" and cuts the 12, while the Content-Length still counts the whole body.
    QTest::newRow("ST, supplier reply short of its length")
        << st << aba << "content" << Mode::Answer << Replies{kSupplierReply.left(kSupplierReply.indexOf("<OnHand>12") + 9)}
        << kStockHeader + kIngramRows + stockIncomplete + kComplete;
    QTest::newRow("SS, sales-data service refuses") << ss << Settings{} << "salesdata" << Mode::Refuse << Replies{}
                                                    << kRankHeader + kComplete;
    QTest::newRow("SS, sales-data service resets") << ss << Settings{} << "salesdata" << Mode::Reset << Replies{}
                                                   << kRankHeader + kComplete;
    const QByteArray top = rankReply({{"12", "2024-05-04", "340"}});
    const QByteArray topBody = top.mid(top.indexOf("\r\n\r\n") + 4, 40);
    // The first 40 body bytes go out as a single chunk (size 28 in hex), with no closing zero-size
    // chunk.
    QTest::newRow("SS, top list chunked without its last chunk")
        << ss << Settings{} << "salesdata" << Mode::Answer
        << Replies{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(topBody.size(), 16) + "\r\n"
                       + topBody + "\r\n",
                   rankReply({{"15", "2024-05-04"}})}
        << kRankHeader + "989\tIncomplete Reply\t\t\t\r\n" + kComplete;
    QTest::newRow("IH, HUB refuses") << ih << Settings{} << "hub" << Mode::Refuse << Replies{} << refused;
    // A reset turns into the closed-connection line, not a failure row.
    QTest::newRow("IH, HUB resets") << ih << Settings{} << "hub" << Mode::Reset << Replies{} << closed;
    QTest::newRow("IH, HUB reply short of its length")
        << ih << Settings{} << "hub" << Mode::Answer
        << Replies{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n210 Stock f"}
        << QByteArray("989\tIncomplete Reply\r\n");
    QTest::newRow("SY, Symtio refuses") << sy << Settings{} << "symtio" << Mode::Refuse << Replies{} << refused;
    QTest::newRow("SY, Symtio resets") << sy << Settings{} << "symtio" << Mode::Reset << Replies{} << closed;
    QTest::newRow("SY, Symtio reply short of its length")
        << sy << Settings{} << "symtio" << Mode::Answer
        << Replies{"HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n<R><ACTIVATION_STATUS>Activ"}
        << QByteArray("989\tIncomplete Reply\r\n");
    QTest::newRow("IN, Givex refuses") << in << givex << "givex" << Mode::Refuse << Replies{} << refused;
    QTest::newRow("IN, Givex resets") << in << givex << "givex" << Mode::Reset << Replies{} << closed;
    QTest::newRow("IN, Givex answer without its ETX") << in << givex << "givex" << Mode::Answer
                                                      << Replies{frame("{B|9|0|15.")}
                                                      << QByteArray("989\tIncomplete Reply\r\n");
    // The reply ends in ETX, so it counts as complete, but it has no framing before that.
    QTest::newRow("IN, Givex answer not framed") << in << givex << "givex" << Mode::Answer
                                                 << Replies{QByteArray("SERVICE DOWN\x03")}
                                                 << QByteArray("989\tUnreadable Reply\r\n");
    QTest::newRow("SA, Givex resets, and the retry too") << sa << givex << "givex" << Mode::Reset << Replies{} << closed;
    QTest::newRow("SA, store server refuses") << sa << store << "store" << Mode::Refuse << Replies{} << refused;
    // For the store server, a reset after login counts as an incomplete reply, not as a closed
    // connection.
    QTest::newRow("SA, store server resets after the login")
        << sa << store << "store" << Mode::Reset << Replies{} << QByteArray("989\tIncomplete Reply\r\n");
    QTest::newRow("SA, store server answer cut before its line end")
        << sa << store << "store" << Mode::Answer << Replies{"110 ok\r\n", "210 APPRO"}
        << QByteArray("989\tIncomplete Reply\r\n");
}

// Shared body of both fault tests; the silent and failing tables differ only in their rows.
void TestLookupsEndToEnd::runFaultRow()
{
    QFETCH(QByteArray, request);
    QFETCH(Settings, settings);
    QFETCH(QString, service);
    QFETCH(Mode, mode);
    QFETCH(Replies, serviceReplies);
    QFETCH(QByteArray, reply);

    // Every other service answers as it should.
    Services& s = *m_services;
    // These defaults let every service that is not under test answer normally.
    s.ingram.set(Mode::Answer, {kIngramReply});
    s.appalachian.set(Mode::Answer, {kAppalachianReply});
    s.anchor.set(Mode::Answer, {kAnchorReply});
    s.content.set(Mode::Answer, {kSupplierReply});
    QMap<QString, FakeService*> byName{{"ingram", &s.ingram}, {"appalachian", &s.appalachian}, {"content", &s.content},
                                       {"salesdata", &s.salesdata}, {"hub", &s.hub}, {"symtio", &s.symtio},
                                       {"givex", &s.givex}};
    if (service == "store") {
        StoreServer::Script script;
        script.loginAnswer = {serviceReplies.value(0)};
        script.requestAnswer = {serviceReplies.value(1)};
        // The close after the answer ends a cut answer, so the bridge sees the cut instead of
        // waiting.
        script.closeAfterAnswer = true;
        script.resetAtLogin = mode == Mode::Reset;
        // With no greeting, the store server is silent from the moment it connects.
        if (mode == Mode::Hold)
            script.greeting.clear();
        s.storeServer.set(script);
        // A refused store server is reached through the unused port written by startBridge.
        s.storeServerRefused = mode == Mode::Refuse;
    } else {
        byName.value(service)->set(mode, serviceReplies);
    }
    startBridge(settings);

    // 60 s covers the longest request bound a silent service makes the bridge wait out.
    QCOMPARE(exchange(request, nullptr, 60000), reply);
    // The bridge serves on: the next request gets its own answer.
    QCOMPARE(exchange("FT xx y.dat"), QByteArray("989\txx -- Not a Valid Option\r\n"));
}

// Both tables come from faultRows and run through runFaultRow; only the silent flag differs.
void TestLookupsEndToEnd::failingServices_data() { faultRows(false); }
void TestLookupsEndToEnd::failingServices() { runFaultRow(); }
void TestLookupsEndToEnd::silentServices_data() { faultRows(true); }
void TestLookupsEndToEnd::silentServices() { runFaultRow(); }

namespace {
// The test's own backend behind nginx: each service answers by its path, and the one under
// test fails as the row says: its reply cut mid-body with its length sent ("length"), in
// chunks without the last one ("chunked"), or as HTTP/1.0 ended by the close ("close");
// closed without a reply (nginx answers 502) or held (nginx answers 504).
class Backend {
public:
    // The prefix that selects which requests get the fault; the fault applies to every path
    // starting with it.
    QByteArray failingPath; // the path prefix of the service under test
    // One of length, chunked, close, 502, whole or 504; any other value leaves the request
    // unanswered.
    QByteArray fault;

    Backend()
    {
        m_address = m_peer.start();
        m_peer.onData([this](ScriptedPeer::Connection& c) {
            // Answers once per connection, and only after the request's header block is in.
            if (m_served.contains(c.index) || !c.received.contains("\r\n\r\n"))
                return;
            m_served.insert(c.index);
            // The path is the second word of the request line.
            const QByteArray path = c.received.split(' ').value(1);
            const QByteArray body = bodyFor(path);
            if (!path.startsWith(failingPath)) {
                ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                return;
            }
            // Each cut fault sends the first half of the body; the length fault still announces
            // the whole body.
            const QByteArray half = body.left(body.size() / 2);
            // With length the proxy sees a short body, with chunked no final chunk, and with close
            // an HTTP/1.0 body ended by the close.
            if (fault == "length")
                ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
                                     + QByteArray::number(body.size()) + "\r\n\r\n" + half);
            else if (fault == "chunked")
                ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     + QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n");
            else if (fault == "close")
                ReplyAndClose(c, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + half);
            else if (fault == "502")
                ReplyAndClose(c, {});
            else if (fault == "whole")
                ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                     + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // "504": held until nginx gives up on it.
        });
    }
    QString address() const { return m_address; }

private:
    // Picks the body by path prefix; any other path, such as the HUB's, gets a one-line text
    // answer.
    static QByteArray bodyFor(const QByteArray& path)
    {
        // Strips the header block so only the body is served behind the proxy.
        const auto body = [](const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); };
        if (path.startsWith("/cws/"))
            return body(kIngramReply);
        if (path.startsWith("/ContentCafe/"))
            return body(kSupplierReply);
        if (path.startsWith("/toplist.cfm"))
            return body(rankReply({{"12", "2024-05-04", "340"}, {"13", "2024-04-27", "298"}}));
        if (path.startsWith("/cmta.cfm"))
            return body(rankReply({{"15", "2024-05-04"}, {"19", "2024-04-27"}}));
        return "210 HUB answer text\n";
    }

    ScriptedPeer m_peer;
    QString m_address;
    // Connections already answered, so later data on them is ignored.
    QSet<int> m_served;
};
} // namespace

void TestLookupsEndToEnd::behindNginx_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("failingPath");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray st = "ST9781414318011";
    const QByteArray ss = "SS9781414318011";
    const QByteArray ih = "IH INV";
    // Failure rows padded to each grid's width: eight columns for stock and five for sales rank.
    const auto stock = [](const QByteArray& text) { return "989\t" + text + "\t\t\t\t\t\t\r\n"; };
    const auto rank = [](const QByteArray& text) { return "989\t" + text + "\t\t\t\r\n"; };
    const QByteArray incomplete = "Incomplete Reply";
    // The proxy's status line becomes the failure row's text.
    const QByteArray badGateway = "HTTP 502 Bad Gateway";
    const QByteArray gatewayTimeout = "HTTP 504 Gateway Time-out";
    // Ingram's HTTP/1.0 request gets its reply ended by the close whatever the backend's
    // framing: the document that does not close tells the cut.
    for (const QByteArray fault : {"length", "chunked", "close"})
        QTest::newRow("ST, Ingram: " + fault) << st << "NONE" << QByteArray("/cws/") << fault
                                              << kStockHeader + stock(incomplete) + kComplete;
    // Closing without a reply makes the proxy answer 502, which reaches the host as a failure row
    // under the header.
    QTest::newRow("ST, Ingram: 502") << st << "NONE" << QByteArray("/cws/") << QByteArray("502")
                                     << kStockHeader + stock(badGateway) + kComplete;
    QTest::newRow("ST, Ingram: 504") << st << "NONE" << QByteArray("/cws/") << QByteArray("504")
                                     << kStockHeader + stock(gatewayTimeout) + kComplete;
    QTest::newRow("ST, Ingram: whole") << st << "NONE" << QByteArray("/cws/") << QByteArray("whole")
                                       << kStockHeader + kIngramRows + kComplete;
    for (const QByteArray fault : {"length", "chunked", "close"})
        QTest::newRow("ST, supplier: " + fault) << st << "ABA" << QByteArray("/ContentCafe/") << fault
                                                << kStockHeader + kIngramRows + stock(incomplete) + kComplete;
    QTest::newRow("ST, supplier: 502") << st << "ABA" << QByteArray("/ContentCafe/") << QByteArray("502")
                                       << kStockHeader + kIngramRows + stock(badGateway) + kComplete;
    QTest::newRow("ST, supplier: 504") << st << "ABA" << QByteArray("/ContentCafe/") << QByteArray("504")
                                       << kStockHeader + kIngramRows + stock(gatewayTimeout) + kComplete;
    for (const QByteArray fault : {"length", "chunked", "close"})
        QTest::newRow("SS, top list: " + fault) << ss << "NONE" << QByteArray("/toplist.cfm") << fault
                                                << kRankHeader + rank(incomplete) + kComplete;
    QTest::newRow("SS, top list: 502") << ss << "NONE" << QByteArray("/toplist.cfm") << QByteArray("502")
                                       << kRankHeader + rank(badGateway) + kComplete;
    // When only the group history times out, the top list's rows stand with empty group columns,
    // followed by the 504 row.
    QTest::newRow("SS, store-group history: 504")
        << ss << "NONE" << QByteArray("/cmta.cfm") << QByteArray("504")
        << kRankHeader + "12\t2024-05-04\t340\t\t\r\n13\t2024-04-27\t298\t\t\r\n" + rank(gatewayTimeout) + kComplete;
    // nginx writes Content-Type before its other headers: the body is still the row.
    QTest::newRow("IH: whole") << ih << "NONE" << QByteArray("/docs/") << QByteArray("whole")
                               << QByteArray("210\tHUB answer text\r\n");
    // A HUB reply cut short of its length gives a plain failure line, with no grid around it.
    QTest::newRow("IH: length") << ih << "NONE" << QByteArray("/docs/") << QByteArray("length")
                                << QByteArray("989\tIncomplete Reply\r\n");
    QTest::newRow("IH: 502") << ih << "NONE" << QByteArray("/docs/") << QByteArray("502")
                             << QByteArray("989\tHTTP 502 Bad Gateway\r\n");
    QTest::newRow("IH: 504") << ih << "NONE" << QByteArray("/docs/") << QByteArray("504")
                             << QByteArray("989\tHTTP 504 Gateway Time-out\r\n");
}

// The stock, sales-rank and HUB services behind a real nginx whose backend fails mid-reply.
void TestLookupsEndToEnd::behindNginx()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, version);
    QFETCH(QByteArray, failingPath);
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, reply);

    // The backend is created first because the proxy is started on its address; they are destroyed
    // in reverse order.
    Backend backend;
    NginxFixture nginx;
    QVERIFY2(nginx.start(backend.address()), qPrintable(nginx.error()));
    const QString proxy = nginx.address();
    // The three stock and sales-rank services all point at the proxy, which passes each request to
    // the backend by path.
    m_bridge->writeIni(QStringLiteral("[hosts]\ningram=%1\ncontentservice=%1\nsalesdata=%1\n").arg(proxy));
    // Only the store type and the HUB's site and branch are set; the HUB is also reached through
    // the proxy.
    m_bridge->writeHive(QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\n\"VERSION\"=\"%1\"\n"
                                       "\"IH_SITE\"=\"%2\"\n\"IH_BRANCH\"=\"007\"\n")
                            .arg(version, proxy));
    QVERIFY(m_bridge->start({"--port", m_pty->slavePath()}, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->waitForStderr("host link open on", 0).isEmpty(), 20000);
    // The start-up request has been served by the whole backend; from now on one service fails.
    backend.failingPath = failingPath;
    // Setting the fault only now leaves the requests served before this point unaffected by it.
    backend.fault = fault;

    QCOMPARE(exchange(request), reply);
}

// The test needs an event loop for the scripted peers and timers but no GUI.
QTEST_GUILESS_MAIN(TestLookupsEndToEnd)
#include "tst_lookups_e2e.moc"
