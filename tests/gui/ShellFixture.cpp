// The in-process bridge and shell for widget tests.
#include "gui/ShellFixture.h"

#include <QFile>

namespace zq::test {

ShellFixture::ShellFixture(bool trayAvailable)
{
    QFile ini(m_root.path() + QStringLiteral("/platform.ini"));
    if (ini.open(QIODevice::WriteOnly)) {
        ini.write("[hosts]\n");
        for (const char* host : {"ingram", "appalachian", "anchor", "giftcard", "contentservice", "salesdata",
                                 "groupftp", "collectionftp", "pubtrackftp"})
            ini.write(QByteArray(host) + "=127.0.0.1:1\n");
    }
    ini.close();
    // Every box answers no unless a test presets another answer.
    m_messages.presetAnswer(false);
    BridgeConfig config;
    config.rootDir = m_root.path();
    // The bridge opens the pty's slave side, so the test reads and writes the other end as the
    // host.
    config.portOverride = m_host.slavePath();
    config.version = QStringLiteral("2.9.1");
    m_bridge = std::make_unique<Bridge>(config, m_messages);
    m_shell = std::make_unique<DesktopShell>(*m_bridge, m_messages, trayAvailable);
}

ShellFixture::~ShellFixture()
{
    // The shell was built over the bridge, so it goes before the bridge.
    m_shell.reset();
    m_bridge.reset();
}

bool ShellFixture::start()
{
    // isValid() is checked first, so a failed pty never starts the bridge.
    return m_host.isValid() && m_bridge->start();
}

QStringList ShellFixture::logTexts() const
{
    QFile log(m_root.path() + QStringLiteral("/drive_c/zevoqln.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    // Records are read as Latin-1 and split on CRLF. The text after the first double blank is
    // kept, and a record without one is kept whole.
    for (const QString& record : QString::fromLatin1(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype at = record.indexOf(QStringLiteral("  "));
        texts << (at < 0 ? record : record.mid(at + 2));
    }
    return texts;
}

} // namespace zq::test
