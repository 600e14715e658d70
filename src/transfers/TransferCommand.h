// What the dispatcher needs of the transfer command (FT): receive the named file from the
// host and send it on to the target, leaving the outcome as status rows in the grid.
#pragma once

#include <QString>

namespace zq {

class TransferCommand {
public:
    virtual ~TransferCommand() = default;
    virtual void ediTransfer(const QString& sArg, const QString& target, const QString& fileName) = 0;
};

} // namespace zq
