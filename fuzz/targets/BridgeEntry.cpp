// Fuzz entry for the host line and the services' replies: one bridge, started once in a
// temporary machine root, reads the host's bytes through a pseudo-terminal exactly as it
// reads a real host. Every lookup service (stock, sales rank, HUB, Symtio, the store gift-card
// server) is one local server that answers each connection with the input's reply bytes at
// once and closes; the FTP targets point at 127.0.0.1:1 (refused at once). Whatever the reply,
// what the host receives must be whole lines: no CR without its LF, no LF without its CR.
#include "fuzz/targets/FuzzEntries.h"

#include "app/Bridge.h"
#include "app/MessageSink.h"
#include "base/PumpUntil.h"
#include "serial/SerialComm.h"
#include "settings/OptionsHolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zq::fuzz {

namespace {

class QuietMessages final : public MessageSink {
public:
    void inform(Icon, const QString&) override {}
    bool confirm(const QString&, const QString&) override { return false; }
};

// The lookup hosts name the local service (%1 is its port); the FTP hosts the refused port.
const char kIni[] = "[hosts]\n"
                    "ingram=127.0.0.1:%1\nappalachian=127.0.0.1:%1\nanchor=127.0.0.1:%1\n"
                    "giftcard=127.0.0.1:%1\ncontentservice=127.0.0.1:%1\nsalesdata=127.0.0.1:%1\n"
                    "groupftp=127.0.0.1:1\ncollectionftp=127.0.0.1:1\npubtrackftp=127.0.0.1:1\n";

const char kHive[] = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZEVO\\ZEVOQLN]\r\n"
                     "\"SYM_DFA\"=\"127.0.0.1:1\"\r\n\"SYM_SA\"=\"127.0.0.1:%1\"\r\n"
                     "\"G_IP\"=\"127.0.0.1\"\r\n\"G_PORT\"=\"%1\"\r\n\"AT_FTP\"=\"127.0.0.1:1\"\r\n"
                     "\"ST_FTP\"=\"127.0.0.1:1\"\r\n\"BC_FTP\"=\"127.0.0.1:1\"\r\n\"PB_FTP\"=\"127.0.0.1:1\"\r\n"
                     "\"IH_SITE\"=\"127.0.0.1:%1\"\r\n\"COMPORT\"=\"1\"\r\n";

// Every lookup service: each connection gets `reply` at once and is closed once it is sent.
struct Service {
    QTcpServer server;
    QByteArray reply;

    Service()
    {
        if (!server.listen(QHostAddress::LocalHost))
            std::abort();
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write(reply);
                socket->disconnectFromHost();
            }
        });
    }
};

// What the host receives must be CR LF lines: a CR always followed by an LF, an LF always
// after a CR. (A serial file transfer's own bytes are not lines; FT requests are not checked.)
struct LineCheck {
    bool afterCr = false;
    bool broken = false;

    void take(const char* bytes, ssize_t n)
    {
        for (ssize_t i = 0; i < n; ++i) {
            const bool lf = bytes[i] == '\n';
            if (lf != afterCr)
                broken = true;
            afterCr = bytes[i] == '\r';
        }
    }
};

// How long one input may keep the bridge busy. Every service is refused at once, so this is
// far beyond any honest request; libFuzzer's own -timeout (10 s) normally reports a hang first.
constexpr int kServeBoundMs = 15000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The host's end of the line and the bridge behind it.
struct Host {
    QTemporaryDir root;
    QuietMessages messages;
    Service service;
    LineCheck received;
    int master = -1;
    int slave = -1; // kept open (raw) so the line never hangs up, and to see its input queue
    std::unique_ptr<Bridge> bridge;

    Host()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            std::abort();
        const QString slavePath = QString::fromLocal8Bit(::ptsname(master));
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave < 0 || ::tcgetattr(slave, &t) != 0)
            std::abort();
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

        const QByteArray port = QByteArray::number(service.server.serverPort());
        if (!root.isValid()
            || !writeFile(root.filePath(QStringLiteral("platform.ini")), QByteArray(kIni).replace("%1", port))
            || !writeFile(root.filePath(QStringLiteral("system.reg")), QByteArray(kHive).replace("%1", port)))
            std::abort();
        BridgeConfig config;
        config.rootDir = root.path();
        config.portOverride = slavePath;
        config.version = QStringLiteral("1.0.0");
        bridge = std::make_unique<Bridge>(config, messages);
        if (!bridge->start())
            std::abort();
        bridge->options().setting(Setting::COMPORT); // loads the settings: opens the port
        if (!bridge->serial().PortOpen())
            std::abort();
    }

    void drainReplies()
    {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            received.take(buf, n);
    }

    int waitingOnLine() const
    {
        int n = 0;
        ::ioctl(slave, FIONREAD, &n);
        return n;
    }

    // Writes the bytes, then runs the event loop until the bridge has read and served them.
    // False when the bridge is still busy after the bound.
    bool send(const QByteArray& bytes)
    {
        QSocketNotifier readable(master, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, [this] { drainReplies(); });
        QTimer tick; // the line discipline moves written bytes on without an event of ours
        tick.start(1);
        qsizetype done = 0;
        int quietTicks = 0;
        SerialComm& serial = bridge->serial();
        const bool served = PumpUntil(
            [&] {
                drainReplies();
                while (done < bytes.size()) {
                    const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
                    if (n <= 0)
                        break;
                    done += n;
                }
                if (serial.XferActive() != 0 && done == bytes.size() && waitingOnLine() == 0)
                    serial.AbortTransfer(); // the host has nothing more to send
                const bool idle = done == bytes.size() && waitingOnLine() == 0 && !bridge->isServing()
                    && serial.XferActive() == 0;
                if (idle && serial.InBufferCount() > 0) {
                    emit serial.OnComm(SerialComm::ComEvReceive);
                    return false;
                }
                quietTicks = idle ? quietTicks + 1 : 0;
                return quietTicks >= 3;
            },
            kServeBoundMs);
        drainReplies();
        // No event loop runs above this one, so objects the request released with deleteLater
        // (network replies, sockets) would wait for one forever: free them as the program's
        // main loop does once a request has returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return served;
    }
};

} // namespace

void FuzzBridgeLine(const uint8_t* data, size_t size)
{
    EnsureApplication();
    static Host* host = new Host; // one bridge for the whole run, as on a till
    // The host's line up to the first line feed; what follows is every service's reply.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    QByteArray line = lineEnd < 0 ? input : input.left(lineEnd);
    host->service.reply = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);
    host->received = LineCheck{};
    line += '\n';
    if (!host->send(line))
        std::abort(); // every service answers at once: a bridge still busy is hung
    if (!host->bridge->serial().PortOpen())
        std::abort(); // nothing on the line may close the host link
    const bool transfer = QByteArray(line).replace('\r', QByteArray()).left(2).toUpper() == "FT";
    if (!transfer && (host->received.broken || host->received.afterCr))
        std::abort(); // a reply split, or cut, a host line
}

} // namespace zq::fuzz
