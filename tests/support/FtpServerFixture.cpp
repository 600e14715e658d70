// Starts and stops the pyftpdlib server of FtpServerFixture.
#include "support/FtpServerFixture.h"

#include "base/PumpUntil.h"

#include <QDir>
#include <QRegularExpression>

namespace zq::test {
namespace {

// argv: home user password tls(0|1) bytes-per-second pwd-trailing-slash(0|1) certdir
//       stop-reading-after (bytes of an upload, then the data connection is never read again; 0: never)
//       keep-at-most (bytes an upload keeps after its reply; -1: all) size-reply ("": the server's own)
//       refuses-data(0|1)
const char* const kServerScript = R"PY(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

home, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
tls, rate, slash, certdir = sys.argv[4] == "1", int(sys.argv[5]), sys.argv[6] == "1", sys.argv[7]
stop_after = int(sys.argv[8])
keep_at_most, size_reply, refuses_data = int(sys.argv[9]), sys.argv[10], sys.argv[11] == "1"

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")

base = FTPHandler
if tls:
    from OpenSSL import crypto
    from pyftpdlib.handlers import TLS_FTPHandler
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(1)
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.add_extensions([
        crypto.X509Extension(b"subjectAltName", False, b"IP:127.0.0.1"),
        crypto.X509Extension(b"basicConstraints", True, b"CA:TRUE"),
    ])
    cert.sign(key, "sha256")
    pem = os.path.join(certdir, "server.pem")
    with open(pem, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
    with open(os.path.join(certdir, "ca.pem"), "wb") as f:
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
    from pyftpdlib.handlers import TLS_DTPHandler

    # Workaround: libcurl starts the TLS handshake of a data connection before it sends
    # STOR or RETR, and pyftpdlib drops a data connection that turns readable that early.
    class EagerTlsDtp(TLS_DTPHandler):
        def readable(self):
            return True if self._ssl_accepting else TLS_DTPHandler.readable(self)

    base = TLS_FTPHandler
    base.dtp_handler = EagerTlsDtp
    base.certfile = pem
    base.tls_control_required = True
    base.tls_data_required = True

class Handler(base):
    def on_file_received(self, file):
        # runs after the 226 went out, before the next command is read
        if keep_at_most == 0:
            os.remove(file)
        elif keep_at_most > 0:
            os.truncate(file, keep_at_most)

    def ftp_PASV(self, line):
        if refuses_data:
            return self.respond("425 Unable to build data connection: Operation not permitted")
        return base.ftp_PASV(self, line)

    def ftp_EPSV(self, line):
        if refuses_data:
            return self.respond("425 Unable to build data connection: Operation not permitted")
        return base.ftp_EPSV(self, line)

    def ftp_SIZE(self, path):
        if size_reply:
            return self.respond(size_reply)
        return base.ftp_SIZE(self, path)

    def ftp_PWD(self, line):
        if not slash:
            return base.ftp_PWD(self, line)
        cwd = self.fs.cwd if self.fs.cwd.endswith("/") else self.fs.cwd + "/"
        self.respond('257 "%s" is the current directory.' % cwd.replace('"', '""'))

Handler.authorizer = authorizer
if rate > 0 and not tls:
    class Slow(ThrottledDTPHandler):
        read_limit = rate
        write_limit = rate
    Handler.dtp_handler = Slow
if stop_after > 0:
    # Once it has taken stop_after bytes, the data connection is never read again and the
    # upload never answered, but stays open: the client's bytes pile up in the sockets.
    class Stopping(Handler.dtp_handler):
        taken = 0
        stopped = False
        def recv(self, buffer_size):
            data = super().recv(buffer_size)
            self.taken += len(data)
            if self.taken >= stop_after and not self.stopped:
                self.stopped = True
                sys.stderr.write("stopped reading after %d bytes\n" % self.taken)
                self.del_channel()
            return data
        def add_channel(self, *args, **kwargs):
            # a throttled handler's wake-up, or an event change, would resume reading
            if not self.stopped:
                super().add_channel(*args, **kwargs)
    Handler.dtp_handler = Stopping

server = FTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

// Delegates to the options constructor with every option at its default: plain FTP at full speed,
// uploads kept whole, and SIZE, PWD, PASV and EPSV answered as pyftpdlib does.
FtpServerFixture::FtpServerFixture() : FtpServerFixture(Options{}) {}

FtpServerFixture::FtpServerFixture(Options options) : m_options(std::move(options))
{
    // Stdout and stderr stay separate, so each has its own ready-read signal. Both handlers append
    // to the same m_output, which start() searches for the port line and serverOutput() returns.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Appends rather than replaces: the "PORT n" line may come in over several reads, and what the
    // script writes to stderr (such as "stopped reading after N bytes") must still be there when a
    // test reads it.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_output += m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_output += m_process.readAllStandardError(); });
}

FtpServerFixture::~FtpServerFixture()
{
    // Ties the python process to the fixture's lifetime. stop() returns at once when the server
    // never started or has already ended.
    stop();
}

bool FtpServerFixture::start()
{
    // The home directory must exist before the script runs, because the authorizer is given it as
    // the user's root. m_dir itself is the directory the script writes server.pem and ca.pem into.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("home"))) {
        m_error = QStringLiteral("cannot create the server's temporary directory");
        return false;
    }
    // The arguments are positional and follow the order in which the script reads sys.argv[1] to
    // sys.argv[11]; changing one side without the other shifts every option. "-u" unbuffers
    // python's output, so the PORT line comes as soon as it is printed. An empty sizeReply is
    // still passed, as an empty argument, which the script takes as "answer SIZE itself".
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-u"), QStringLiteral("-c"), QString::fromUtf8(kServerScript), home(),
                     m_options.user, m_options.password, m_options.tls ? QStringLiteral("1") : QStringLiteral("0"),
                     QString::number(m_options.bytesPerSecond),
                     m_options.pwdTrailingSlash ? QStringLiteral("1") : QStringLiteral("0"), m_dir.path(),
                     QString::number(m_options.stopReadingAfter), QString::number(m_options.keepAtMost),
                     m_options.sizeReply,
                     m_options.refusesData ? QStringLiteral("1") : QStringLiteral("0")});
    // MultilineOption lets ^ and $ match at any line of the collected output, so whatever the
    // script printed before PORT does not hide the match.
    static const QRegularExpression portLine(QStringLiteral("^PORT (\\d+)$"), QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    // Pumps the event loop so that the ready-read handlers can fill m_output. The wait ends at the
    // port line, when the process exits (for example on a failed python import), or after 20
    // seconds.
    zq::PumpUntil([&] {
        match = portLine.match(QString::fromUtf8(m_output));
        return match.hasMatch() || m_process.state() == QProcess::NotRunning;
    }, 20000);
    // No match covers all three outcomes. The process's error string and everything the server
    // printed so far go into m_error.
    if (!match.hasMatch()) {
        m_error = QStringLiteral("pyftpdlib did not start: ") + m_process.errorString() + QStringLiteral(" ")
            + serverOutput();
        // Ends a server that is still running but never printed its port, so a failed start leaves
        // no process behind.
        stop();
        return false;
    }
    // The script bound port 0, so the kernel chose the port. For example, output "PORT 40123"
    // gives m_port 40123.
    m_port = match.captured(1).toInt();
    return true;
}

void FtpServerFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // terminate() sends SIGTERM. If the process has not ended after 5 s of pumping, kill() follows
    // with SIGKILL.
    m_process.terminate();
    if (!zq::PumpUntil([this] { return m_process.state() == QProcess::NotRunning; }, 5000))
        kill();
}

void FtpServerFixture::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGKILL cannot be caught, so the wait only covers the process being reaped; its result is
    // not checked.
    m_process.kill();
    zq::PumpUntil([this] { return m_process.state() == QProcess::NotRunning; }, 10000);
}

QString FtpServerFixture::address() const
{
    const QString hostPort = QStringLiteral("127.0.0.1:") + QString::number(m_port);
    return m_options.tls ? QStringLiteral("ftps://") + hostPort : hostPort;
}

QString FtpServerFixture::home() const
{
    // The same directory that start() creates and passes to the script as the user's root, so a
    // file put here appears at "/" on the server.
    return m_dir.path() + QStringLiteral("/home");
}

QString FtpServerFixture::certFile() const
{
    // The script writes one self-signed certificate twice: into server.pem together with its key,
    // and alone into ca.pem, which a client can then trust as its CA. The file exists only after a
    // TLS start.
    return m_dir.path() + QStringLiteral("/ca.pem");
}

} // namespace zq::test
