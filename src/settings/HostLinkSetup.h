// What the options ask of the host link. They know no serial line: they hand the port number
// and line settings they load or apply to the app, which opens or reopens its link with them
// and tells them how that went.
#pragma once

#include <QString>

#include <optional>

namespace zq {

class Outcome;

class HostLinkSetup {
public:
    virtual ~HostLinkSetup() = default;

    // A load's port (COMPORT as stored) and line settings: the link takes them and opens when
    // it is closed. Gives the port number the link then has, or nothing when the load ends
    // there: the stored port is no port number and the command line did not choose the link,
    // or the link did not open and is not being tried again.
    virtual std::optional<int> takeLoaded(const QString& storedPort, const QString& lineSettings) = 0;
    // An Apply's port number (1 to 9) and valid line settings, once stored: the link is
    // reopened with them when it is closed or they changed. Fails when it does not open.
    virtual Outcome takeApplied(int port, const QString& lineSettings) = 0;
};

} // namespace zq
