// zevoqln: the point-of-sale host's gateway to outside services. Parses the command line,
// picks headless or desktop mode, and runs the bridge.
#include "app/Bridge.h"
#include "app/MessageSink.h"
#include "app/SelfCheck.h"
#include "app/SettingsCommand.h"
#include "app/UsersAccessCommand.h"
#include "gui/DesktopShell.h"
#include "gui/MessageBoxes.h"
#include "gui/frmSystray.h"
#include "platform/Console.h"
#include "platform/Display.h"
#include "platform/MachineOwner.h"
#include "platform/MachineRoot.h"
#include "platform/SignalWatcher.h"
#include "tray/TrayIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Desktop mode unless --headless is given or there is no display to show windows on.
bool desktopMode(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return false;
    }
    return zq::DisplayAvailable();
}

struct CommandLine {
    zq::BridgeConfig config;
    QStringList assignments; // --set NAME=VALUE, in order
    bool listSettings = false;
    bool check = false;
    bool grantUsers = false;
};

// The command line (--help and --version end the process here).
CommandLine parseCommandLine(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("ZEVO QLN: serves a point-of-sale host over a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without windows."));
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Machine root folder (drive C, hive, platform.ini)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Host link: a serial device, 'pty' for a new pseudo-terminal, or 'stdio'."),
                                  QStringLiteral("DEVICE|pty|stdio"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Print the stored settings (passwords hidden) and exit."));
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("Store a setting (repeatable); a running bridge reloads."),
                                 QStringLiteral("NAME=VALUE"));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Check the port, the card processor, the services and the FT "
                                                  "targets the settings name; exit 0 when nothing failed."));
    // The Windows installer's step (app/UsersAccessCommand.h), not an operator's command.
    QCommandLineOption grantUsers(QStringLiteral("grant-users"),
                                  QStringLiteral("Grant the Users group write access to the settings and the activity log."));
    grantUsers.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({headless, root, port, settings, set, check, grantUsers});
    // What process() would do, but always on the standard streams: on Windows it shows a
    // message box instead when the program has no console of its own.
    if (!parser.parse(app.arguments())) {
        zq::PrintStatus(parser.errorText());
        std::exit(1);
    }
    // Each value needs its own --set: a word standing alone would be dropped unseen.
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty()) {
        zq::PrintStatus(QStringLiteral("unexpected argument \"%1\" (give each value its own --set NAME=VALUE)")
                            .arg(stray.first()));
        std::exit(2);
    }
    if (parser.isSet(QStringLiteral("version")) || parser.isSet(QStringLiteral("help"))) {
        const QString text = parser.isSet(QStringLiteral("help"))
            ? parser.helpText()
            : QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        std::fputs(qPrintable(text), stdout);
        std::fflush(stdout);
        std::exit(0);
    }

    CommandLine line;
    line.config.rootDir = parser.isSet(root) ? parser.value(root) : zq::MachineRoot::defaultDir();
    line.config.portOverride = parser.value(port);
    line.config.executableBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    line.config.version = QStringLiteral(ZQ_VERSION);
    line.assignments = parser.values(set);
    line.listSettings = parser.isSet(settings);
    line.check = parser.isSet(check);
    line.grantUsers = parser.isSet(grantUsers);
    return line;
}

// Started by root on a machine root that another user owns, the program acts as that user
// before it touches the root; false when it cannot, and must end.
bool actAsMachineOwner(const QString& rootDir)
{
    const zq::OwnerSwitch taken = zq::ActAsMachineOwner(rootDir);
    if (!taken.outcome) {
        zq::PrintStatus(taken.outcome.error());
        return false;
    }
    if (!taken.user.isEmpty())
        zq::PrintStatus(QStringLiteral("the machine root %1 belongs to %2: acting as %2").arg(rootDir, taken.user));
    return true;
}

// --settings, --set, --check, --grant-users, --version and --help: no bridge, no window.
int runCommand(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zevoqln"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZQ_VERSION));
    const CommandLine line = parseCommandLine(app);
    if (!actAsMachineOwner(line.config.rootDir))
        return 1;
    const zq::MachineRoot root(line.config.rootDir);
    if (line.check)
        return zq::RunSelfCheck(root, line.config.portOverride);
    if (line.grantUsers)
        return zq::RunGrantUsersCommand(root, line.config.executableBaseName);
    return zq::RunSettingsCommand(root, line.assignments, line.listSettings);
}

int runHeadless(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zevoqln"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZQ_VERSION));
    const zq::BridgeConfig config = parseCommandLine(app).config;
    if (!actAsMachineOwner(config.rootDir))
        return 1;

    zq::ConsoleMessages messages;
    zq::Bridge bridge(config, messages);
    zq::SignalWatcher watcher;
    QObject::connect(&watcher, &zq::SignalWatcher::terminationRequested, &bridge, [&bridge] { bridge.exitSequence(); });
    QObject::connect(&watcher, &zq::SignalWatcher::reloadRequested, &bridge, &zq::Bridge::reloadSettings);
    QObject::connect(&bridge, &zq::Bridge::takingRequest, &watcher, &zq::SignalWatcher::deliverPending);
    QObject::connect(&bridge, &zq::Bridge::finished, &app, [](int status) { QCoreApplication::exit(status); });
    if (!bridge.start())
        return 1;
    return app.exec();
}

int runDesktop(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zevoqln"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZQ_VERSION));
    // Hiding the main window or closing the options dialog never ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const zq::BridgeConfig config = parseCommandLine(app).config;
    if (!actAsMachineOwner(config.rootDir))
        return 1;

    zq::MessageBoxes messages;
    zq::Bridge bridge(config, messages);
    zq::DesktopShell shell(bridge, messages, zq::TrayIcon::isAvailable());
    QApplication::setWindowIcon(shell.mainWindow().windowIcon());
    zq::SignalWatcher watcher;
    // A termination request from the session (log-out, kill) is its own confirmation.
    QObject::connect(&watcher, &zq::SignalWatcher::terminationRequested, &bridge, [&bridge, &messages] {
        messages.presetAnswer(true);
        bridge.exitSequence();
    });
    QObject::connect(&watcher, &zq::SignalWatcher::reloadRequested, &bridge, &zq::Bridge::reloadSettings);
    QObject::connect(&bridge, &zq::Bridge::takingRequest, &watcher, &zq::SignalWatcher::deliverPending);
    QObject::connect(&bridge, &zq::Bridge::finished, &app, [](int status) { QCoreApplication::exit(status); });
    if (!bridge.start())
        return 1;
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef SIGXFSZ // a write past the file-size limit then fails (EFBIG) and is reported as such
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    zq::AttachToStartingConsole();
    zq::RouteQtMessagesToStatus();
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--set", 5) == 0 // also --set=, --settings
            || std::strcmp(a, "--check") == 0 || std::strcmp(a, "--grant-users") == 0 || std::strcmp(a, "--version") == 0 || std::strcmp(a, "-v") == 0
            || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "-?") == 0)
            return runCommand(argc, argv);
    }
    return desktopMode(argc, argv) ? runDesktop(argc, argv) : runHeadless(argc, argv);
}
