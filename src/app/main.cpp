// zevoqln: the point-of-sale host's gateway to outside services. Parses the command line,
// picks headless or desktop mode, and runs the bridge.
#include "app/Bridge.h"
#include "app/MessageSink.h"
#include "app/SignalWatcher.h"
#include "platform/Console.h"
#include "platform/MachineRoot.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Built before the parser, which reads the arguments from this application.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zevoqln"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZQ_VERSION));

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
    parser.addOptions({headless, root, port});
    // Handles --help and --version itself, and ends the process on them or on an unknown option.
    parser.process(app);

    zq::BridgeConfig config;
    config.rootDir = parser.isSet(root) ? parser.value(root) : zq::MachineRoot::defaultDir();
    // An empty string when --port is not given.
    config.portOverride = parser.value(port);
    // The executable's name without folder or extensions, e.g. "zevoqln" for a program file
    // "zevoqln.exe".
    config.executableBaseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    config.version = QStringLiteral(ZQ_VERSION);

    zq::ConsoleMessages messages;
    zq::Bridge bridge(config, messages);
    zq::SignalWatcher watcher;
    // Connected before start(), so a SIGINT or SIGTERM that comes during start-up already runs the
    // bridge's exit sequence.
    QObject::connect(&watcher, &zq::SignalWatcher::terminationRequested, &bridge, [&bridge] { bridge.exitSequence(); });
    // The event loop ends with the status the bridge finishes with.
    QObject::connect(&bridge, &zq::Bridge::finished, &app, [](int status) { QCoreApplication::exit(status); });
    // A bridge that cannot start ends the program with status 1 before the event loop runs.
    if (!bridge.start())
        return 1;
    return app.exec();
}
