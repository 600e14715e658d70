#include "app/SerialLinkSetup.h"

#include "base/LineSettings.h"
#include "base/Outcome.h"
#include "platform/Console.h"
#include "serial/SerialComm.h"
#include "settings/OptionsHolder.h"

namespace zq {

std::optional<int> SerialLinkSetup::takeLoaded(const QString& storedPort, const QString& lineSettings)
{
    if (const Outcome set = m_serial.setSettings(lineSettings); !set)
        PrintStatus(set.error());
    // A link chosen on the command line opens whatever the stored port says; without one,
    // a stored port that is no port number is named on stderr and the link stays closed.
    bool ok = false;
    const int port = storedPort.toInt(&ok);
    const bool valid = ok && m_serial.setCommPort(port); // only a number in range is taken
    if (!valid && !m_serial.hasDeviceOverride()) {
        PrintStatus(QStringLiteral("stored COMPORT \"%1\" is not a port number from 1 to %2: the host link "
                                   "stays closed until a valid port is applied")
                        .arg(storedPort)
                        .arg(LineSettings::MaxPortNumber));
        return std::nullopt;
    }
    // The serial component has said why a port did not open. A device it keeps trying (not
    // there yet, busy) opens later; the load goes on meanwhile.
    if (!m_serial.PortOpen() && !m_serial.setPortOpen(true) && !m_serial.isReopening())
        return std::nullopt;
    return m_serial.CommPort();
}

Outcome SerialLinkSetup::takeApplied(int port, const QString& lineSettings)
{
    // The link is reopened only when it is closed or its port or speed changed, so the host
    // is not cut off by an Apply that changes neither. A link chosen on the command line
    // stays as it is; the port and speed are still taken.
    const bool reopen = !m_serial.PortOpen()
        || (!m_serial.hasDeviceOverride() && (port != m_serial.CommPort() || lineSettings != m_serial.Settings()));
    if (reopen && m_serial.PortOpen())
        (void)m_serial.setPortOpen(false); // closing cannot fail
    if (const Outcome taken = m_serial.setCommPort(port); !taken)
        return taken;
    if (const Outcome set = m_serial.setSettings(lineSettings); !set)
        return set;
    return reopen ? m_serial.setPortOpen(true) : Outcome::success();
}

void SerialLinkSetup::reload(OptionsHolder& options)
{
    const int port = m_serial.CommPort();
    const QString settings = m_serial.Settings();
    const bool wasOpen = m_serial.PortOpen();
    options.reload(); // opens a closed link
    const bool changed = port != m_serial.CommPort() || settings != m_serial.Settings();
    if (!wasOpen || !changed || m_serial.hasDeviceOverride() || !m_serial.PortOpen())
        return;
    (void)m_serial.setPortOpen(false); // closing cannot fail
    // When the port does not open, the serial component has said why; the link stays closed
    // until a valid port.
    (void)m_serial.setPortOpen(true);
}

} // namespace zq
