// The host link's side of the options: the serial line takes the port number and line
// settings that the options load or apply, and a reload of the settings reopens it when they
// changed.
#pragma once

#include "settings/HostLinkSetup.h"

namespace zq {

class OptionsHolder;
class SerialComm;

class SerialLinkSetup : public HostLinkSetup {
public:
    explicit SerialLinkSetup(SerialComm& serial) : m_serial(serial) {}

    std::optional<int> takeLoaded(const QString& storedPort, const QString& lineSettings) override;
    Outcome takeApplied(int port, const QString& lineSettings) override;

    // Loads the stored settings afresh into options. An open link whose port or speed they
    // changed is reopened, as an Apply reopens it; one the command line chose stays as it is.
    void reload(OptionsHolder& options);

private:
    SerialComm& m_serial;
};

} // namespace zq
