/*
 * Runs a one-shot check of a bridge root and prints one line per item: the serial port, the card
 * processor, the network services the stored settings name, and each FT target. The constructor
 * loads the root's ini file, the registry and the stored settings over defaults. run() starts the
 * network checks first, which finish on the event loop, does the port and card checks in place,
 * then pumps events until every item has a result or the time-out plus five seconds passes. Any
 * item still empty is reported as failed; any FAIL line makes the status 1, and a set metrics
 * folder gets the pass list.
 */
#include "app/SelfCheck.h"

#include "base/Outcome.h"
#include "base/PlatformIni.h"
#include "base/PumpUntil.h"
#include "lookups/Endpoint.h"
#include "lookups/LookupClient.h"
#include "metrics/MetricsFile.h"
#include "model/ResultGrid.h"
#include "payments/ICVerifyBridge.h"
#include "platform/BridgeInstance.h"
#include "platform/CardProcessor.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"
#include "platform/Registry.h"
#include "protocols/ftp/CurlFtpControl.h"
#include "serial/SerialComm.h"
#include "settings/SettingsCommands.h"
#include "settings/SettingsReader.h"
#include "settings/SettingsStore.h"
#include "transfers/FtTargets.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace zq {

namespace {

// One line of the report; an item that runs on the event loop fills it in later.
struct Item {
    QString name;
    QString result; // "" while it runs
};

// The stored settings as a reader, for the lookup client's host names.
class StoredReader final : public SettingsReader {
public:
    // Serves every setting from the values handed in at construction, so the lookup client sees
    // the stored settings.
    explicit StoredReader(SettingsValues values) : m_values(std::move(values)) {}
    QString setting(Setting s) override { return m_values[s]; }

private:
    SettingsValues m_values;
};

// Every failure text starts with "FAIL ", which run() tests to decide the exit status.
QString fail(const QString& why) { return QStringLiteral("FAIL ") + why; }

class SelfCheck {
public:
    // Members are initialized in declaration order, which puts m_ini and m_registry before m_store
    // as it needs; the store and the defaults both take ST_FTP from fixedPubTrackFtp of the ini.
    SelfCheck(const MachineRoot& root, const QString& portOverride, int timeoutSeconds)
        : m_root(root), m_portOverride(portOverride), m_timeoutMs(timeoutSeconds * 1000),
          m_ini(PlatformIni::load(root.iniPath())), m_registry(Registry::open(root)),
          m_store(*m_registry, fixedPubTrackFtp(m_ini))
    {
        SettingsValues defaults = SettingsValues::defaults();
        defaults[Setting::ST_FTP] = fixedPubTrackFtp(m_ini);
        m_values = StoredSettings(m_store, defaults);
    }

    int run()
    {
        // Checked against defaults, an unreadable hive would pass for one that names them.
        if (const Outcome readable = m_registry->readable(); !readable) {
            // The hive's error goes out as a status line and no item is checked.
            PrintStatus(readable.error());
            return 1;
        }
        // The items that wait on the network start first, so they run while the port and
        // the card processor are checked.
        checkServices();
        checkFtTargets();
        checkPort();
        checkCardProcessor();
        // The extra five seconds leave room for the items' own time-outs, each m_timeoutMs, to
        // report; e.g. a 10 s time-out waits at most 15 s.
        PumpUntil([this] { return allDone(); }, m_timeoutMs + 5000);
        // The machine's own items first, then the services and targets in their order.
        const auto isMachine = [](const Item& item) {
            return item.name == QLatin1String("PORT") || item.name == QLatin1String("CARD");
        };
        // Report order: PORT, then CARD, then every other item in the order added, services before
        // FT targets.
        std::vector<const Item*> report;
        for (const QLatin1String name : {QLatin1String("PORT"), QLatin1String("CARD")})
            for (const Item& item : m_items)
                if (item.name == name)
                    report.push_back(&item);
        for (const Item& item : m_items)
            if (!isMachine(item))
                report.push_back(&item);
        bool failed = false;
        QList<std::pair<QString, bool>> passed;
        for (const Item* line : report) {
            const Item& item = *line;
            const QString result = item.result.isEmpty() ? fail(QStringLiteral("no result in time")) : item.result;
            failed = failed || result.startsWith(QLatin1String("FAIL"));
            passed.append({item.name, !result.startsWith(QLatin1String("FAIL"))});
            std::printf("%s %s\n", qPrintable(item.name), qPrintable(result));
        }
        std::fflush(stdout);
        // The check file gets each item's name and pass flag with the current time in seconds.
        if (const QString folder = MetricsFolder(m_ini); !folder.isEmpty())
            WriteCheckFile(folder, passed, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        return failed ? 1 : 0;
    }

private:
    Item& add(const QString& name)
    {
        // A reference returned here stays valid only until the next add, since push_back may
        // reallocate m_items; results set later from the event loop therefore go through the
        // item's index.
        m_items.push_back({name, {}});
        return m_items.back();
    }
    bool allDone() const
    {
        for (const Item& item : m_items)
            if (item.result.isEmpty())
                return false;
        return true;
    }

    void checkPort()
    {
        Item& item = add(QStringLiteral("PORT"));
        // A local SerialComm, so the port is closed again when the check returns.
        SerialComm serial(m_ini);
        serial.setDeviceOverride(m_portOverride);
        bool number = false;
        const int port = m_values[Setting::COMPORT].toInt(&number);
        // Without an override the stored COMPORT must be a valid port number; e.g. "COM3" fails
        // toInt and fails the item at once.
        if (m_portOverride.isEmpty() && (!number || !LineSettings::isValidPort(port))) {
            item.result = fail(QStringLiteral("stored COMPORT \"%1\" is not a port number").arg(m_values[Setting::COMPORT]));
            return;
        }
        // With an override there is no port number to select, so the check starts as a success.
        Outcome opened = m_portOverride.isEmpty() ? serial.setCommPort(port) : Outcome::success();
        // The bridge serving this root that holds the device has it where it should be; it
        // is not opened beside the bridge. One that does not hold it is not serving the host
        // there (it may not be allowed to open it): that fails, whether this user can open
        // it or not. Without a bridge, or one whose open files this user may not see, the
        // device is opened.
        QString unseen;
        QString notHeld;
        // A non-zero pid means a bridge serves this root; the device it holds is checked only when
        // the port was selected.
        if (const qint64 pid = RunningBridge(m_root.lockPath()); opened && pid != 0) {
            // Empty when that process's open files cannot be seen by this user, false when it does
            // not hold the device.
            const std::optional<bool> held = BridgeHoldsDevice(pid, serial.deviceName());
            if (held.value_or(false)) {
                item.result = QStringLiteral("ok (%1 in use by the bridge running as process %2)")
                                  .arg(serial.deviceName())
                                  .arg(pid);
                return;
            }
            if (!held)
                unseen = QStringLiteral(" (whether the bridge running as process %1 holds it cannot be seen by this user)")
                             .arg(pid);
            else
                notHeld = QStringLiteral("the bridge running as process %1 has not opened it").arg(pid);
        }
        // Each step runs only while the previous one succeeded, so opened keeps the first error;
        // the settings are the stored BAUD with no parity, 8 data bits and 1 stop bit, e.g.
        // "9600,n,8,1".
        if (opened)
            opened = serial.setSettings(m_values[Setting::BAUD] + QStringLiteral(",n,8,1"));
        if (opened)
            opened = serial.setPortOpen(true);
        if (opened)
            (void)serial.setPortOpen(false); // closing cannot fail
        const QString device = serial.deviceName() + QStringLiteral(": ");
        // A bridge that does not hold the device fails the item even when this open succeeded; the
        // unseen note is added only to an open failure, and an open that succeeds reports ok.
        if (!notHeld.isEmpty())
            item.result = fail(device + notHeld
                               + (opened ? QString() : QStringLiteral("; this user cannot open it either: ") + opened.error()));
        else if (!opened)
            item.result = fail(device + opened.error() + unseen);
        else
            item.result = QStringLiteral("ok (%1 at %2)").arg(serial.deviceName(), serial.Settings());
    }

    void checkCardProcessor()
    {
        Item& item = add(QStringLiteral("CARD"));
        ICVerifyBridge icverify(m_root, *m_registry, m_ini);
        const ICVerifyMode mode = icverify.GetICVerifyMode();
        // No installed mode is reported as not configured, which is not a failure.
        if (mode == ICVerifyMode::NotInstalled) {
            item.result = QStringLiteral("not configured");
            return;
        }
        const std::unique_ptr<CardProcessor> processor = CardProcessor::create(m_ini);
        if (!processor) {
            // The failure names the ini's icverify command when one is set.
            const QString command = m_ini.value(QStringLiteral("icverify"), QStringLiteral("command"));
            item.result = fail(command.isEmpty() ? QStringLiteral("the card processor cannot be started")
                                                 : QStringLiteral("the card processor \"%1\" cannot be started").arg(command));
            return;
        }
        // The start request carries the folder found under the root and whether the mode is
        // Training; the answer is awaited until the m_timeoutMs deadline.
        processor->setRequestString(
            ICVerifyStartRequest(ICVerifyStartArgs(FindICVerifyDir(m_root), mode == ICVerifyMode::Training)));
        item.result = processor->Process(QDeadlineTimer(m_timeoutMs))
            ? QStringLiteral("ok")
            : fail(QStringLiteral("no answer from the card processor to the start request \"I1\""));
    }

    // A service that accepts a connection is there; "https://" ones also complete TLS.
    void checkConnection(const QString& name, const QString& address, int defaultPort)
    {
        Item& item = add(name);
        QString text = address.trimmed();
        const bool tls = text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        if (tls || text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            text = text.mid(text.indexOf(QLatin1String("//")) + 2).section(QLatin1Char('/'), 0, 0);
        if (text.isEmpty()) {
            item.result = QStringLiteral("not configured");
            return;
        }
        const Endpoint endpoint = ParseEndpoint(text, tls ? 443 : defaultPort);
        if (!endpoint.valid) {
            item.result = fail(QStringLiteral("\"%1\" is not a host or host:port").arg(address));
            return;
        }
        // The index, not the item's reference, is captured, because later add calls may move the
        // item.
        const std::size_t index = m_items.size() - 1;
        const QString tried = endpoint.host + QLatin1Char(':') + QString::number(endpoint.port) + QStringLiteral(": ");
        auto* socket = new QSslSocket;
        // Owned by m_sockets so the socket lives past this call, while the event loop runs it,
        // until the SelfCheck ends.
        m_sockets.emplace_back(socket);
        // Whichever of connected or encrypted, error and timer comes first sets the result; later
        // ones leave it, and each aborts the socket.
        const auto done = [this, index, socket](const QString& result) {
            if (m_items[index].result.isEmpty())
                m_items[index].result = result;
            socket->abort();
        };
        QObject::connect(socket, tls ? &QSslSocket::encrypted : &QSslSocket::connected, socket,
                         [done] { done(QStringLiteral("ok")); });
        QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                         [done, socket, tried](QAbstractSocket::SocketError) { done(fail(tried + socket->errorString())); });
        // The timer's context is the socket, so it cannot fire after the socket is destroyed.
        QTimer::singleShot(m_timeoutMs, socket, [this, done, tried] {
            done(fail(tried + QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000)));
        });
        if (tls)
            socket->connectToHostEncrypted(endpoint.host, quint16(endpoint.port));
        else
            socket->connectToHost(endpoint.host, quint16(endpoint.port));
    }

    void checkServices()
    {
        // A throwaway grid and a reader over the stored values give a LookupClient used only for
        // its host names.
        ResultGrid grid;
        StoredReader reader(m_values);
        const LookupClient hosts(grid, reader, m_ini);
        const QString version = m_values[Setting::VERSION];
        checkConnection(QStringLiteral("INGRAM"), hosts.IngramHost(), 80);
        // A service whose version does not match gets an empty address and reports not configured,
        // so it still has a line.
        checkConnection(QStringLiteral("CONTENTSERVICE"),
                        version == QLatin1String("ABA") ? hosts.ContentServiceHost() : QString(), 80);
        checkConnection(QStringLiteral("APPALACHIAN"), version == QLatin1String("CBA") ? hosts.AppalachianHost() : QString(),
                        5501);
        checkConnection(QStringLiteral("ANCHOR"), version == QLatin1String("CBA") ? hosts.AnchorHost() : QString(), 5501);
        checkConnection(QStringLiteral("SALESDATA"), hosts.SalesDataHost(), 80);
        checkConnection(QStringLiteral("HUB"), m_values[Setting::IH_SITE], 80);
        checkConnection(QStringLiteral("SYMTIO"), m_values[Setting::SYM_SA], 80);
        // GIVEX is checked from its own IP and port only when G_USEGIVEX is "1"; otherwise
        // GIFTCARD is checked on kGiftCardServerPort.
        if (m_values[Setting::G_USEGIVEX] == QLatin1String("1"))
            checkConnection(QStringLiteral("GIVEX"), m_values[Setting::G_IP] + QLatin1Char(':') + m_values[Setting::G_PORT],
                            0);
        else
            checkConnection(QStringLiteral("GIFTCARD"), hosts.GiftCardHost(), kGiftCardServerPort);
    }

    // Each target with a whole account logs in and lists its folder, on a control of its own
    // so that they run side by side. The listing takes a data connection, as an upload
    // does: a server that refuses those fails here, not on the night's upload.
    void checkFtTargets()
    {
        const CurlFtpControl::Options options{m_ini.value(QStringLiteral("tls"), QStringLiteral("cafile")),
                                              m_ini.value(QStringLiteral("ssh"), QStringLiteral("known_hosts")),
                                              m_ini.value(QStringLiteral("ssh"), QStringLiteral("identity"))};
        for (const FtTarget& target : kFtTargets) {
            Item& item = add(QLatin1String(target.code));
            const FtpSession session{m_values[target.server], m_values[target.login], m_values[target.password]};
            const QString directory = m_values[target.directory];
            // ST also counts as not configured without a SAN.
            const bool needsSan = QLatin1String(target.code) == QLatin1String("ST");
            if (session.server.isEmpty() || session.login.isEmpty() || session.password.isEmpty() || directory.isEmpty()
                || (needsSan && m_values[Setting::SAN].isEmpty())) {
                item.result = QStringLiteral("not configured");
                continue;
            }
            // Owned by m_controls so each runs on after this returns; the request time-out is
            // given in whole seconds.
            auto* control = new CurlFtpControl(options);
            m_controls.emplace_back(control);
            control->setRequestTimeout(m_timeoutMs / 1000);
            const std::size_t index = m_items.size() - 1;
            QObject::connect(control, &FtpControl::stateChanged, control,
                             [this, index, control, server = session.server](FtpControl::State state) {
                // States other than Completed and Failed leave the item running.
                if (state == FtpControl::State::Completed)
                    m_items[index].result = QStringLiteral("ok");
                else if (state == FtpControl::State::Failed)
                    m_items[index].result = fail(server + QStringLiteral(": ") + control->responseInfo());
            });
            // A control that cannot start fails the item at once with its error.
            if (const Outcome started = control->execute(session, FtpCommand::list(directory)); !started)
                item.result = fail(session.server + QStringLiteral(": ") + started.error());
        }
    }

    const MachineRoot& m_root;
    const QString m_portOverride;
    const int m_timeoutMs;
    const PlatformIni m_ini;
    const std::unique_ptr<Registry> m_registry;
    SettingsStore m_store;
    SettingsValues m_values;
    std::vector<Item> m_items;
    std::vector<std::unique_ptr<QSslSocket>> m_sockets;
    std::vector<std::unique_ptr<CurlFtpControl>> m_controls;
};

} // namespace

int RunSelfCheck(const MachineRoot& root, const QString& portOverride, int timeoutSeconds)
{
    // Returns run()'s status: 0 when no item failed, 1 when any failed or the hive was unreadable.
    return SelfCheck(root, portOverride, timeoutSeconds).run();
}

} // namespace zq
