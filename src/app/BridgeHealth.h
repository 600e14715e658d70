// The one place where the bridge's doings become health metrics: the host link's signals,
// the lookup client's exchanges, the card processor's coming and going, and each host request
// with the reply it left in the grid.
// Keeps the metrics file when platform.ini [metrics] dir names a folder.
#pragma once

#include "metrics/HealthMetrics.h"
#include "metrics/MetricsFile.h"

#include <QString>

#include <memory>

namespace zq {

class ActivityLog;
class ICVerifyBridge;
class LookupClient;
class MachineRoot;
class PlatformIni;
class ResultGrid;
class SerialComm;

struct BridgeParts {
    SerialComm& serial;
    LookupClient& lookups;
    const ICVerifyBridge& icverify;
    const ActivityLog& log;
    const ResultGrid& grid;
    const MachineRoot& root;
    const PlatformIni& ini;
};

class BridgeHealth {
public:
    BridgeHealth(const QString& version, BridgeParts parts);

    HealthMetrics& metrics() { return m_metrics; }
    // Starts the metrics file when a folder is set.
    void start();
    // The clean exit: the file's last write says zevoqln_up 0.
    void stop();

    // A host request line arrived.
    void requestArrived(const QString& line);
    // A reply to the current host request went out (the grid as sent); the reply channel
    // says so for every reply it wrote to the host, and for nothing else.
    void replySent();
    // The current host request was served: what the command's result says about the card
    // requests, the transfers and the activity log.
    void requestServed();
    void settingsReloaded();

private:
    QString replyStatus() const;

    BridgeParts m;
    HealthMetrics m_metrics;
    std::unique_ptr<MetricsFile> m_file;
    QString m_code;   // of the request being served: its first two characters
    QString m_target; // FT's target
    QString m_fileName; // FT's file name on drive C
};

} // namespace zq
