// Fuzz entry for the serial file-transfer receivers: a ZMODEM, YMODEM or XMODEM receiver
// writing into a temporary file, fed arbitrary bytes from the "sender".
#include "fuzz/targets/FuzzEntries.h"

#include "base/PumpUntil.h"
#include "protocols/serialfile/FileTransfer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>

namespace zq::fuzz {

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "zq-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
}

void FuzzFileReceive(const uint8_t* data, size_t size)
{
    EnsureApplication();
    static QTemporaryDir dir;
    if (size == 0 || !dir.isValid())
        return;
    // First byte: the protocol (low two bits) and the size of the pieces the bytes arrive in.
    const FileTransfer::Protocol protocols[] = {FileTransfer::Protocol::Zmodem, FileTransfer::Protocol::Ymodem,
                                                FileTransfer::Protocol::Xmodem, FileTransfer::Protocol::Zmodem};
    const auto protocol = protocols[data[0] & 3];
    const size_t piece = size_t(data[0] >> 2) + 1;
    ++data;
    --size;

    auto transfer = FileTransfer::receive(protocol, dir.filePath(QStringLiteral("received.dat")),
                                          [](const QByteArray&) {});
    transfer->start();
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        transfer->feed(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n)));
    }
    if (transfer->isActive())
        transfer->abort();
    transfer.reset();
    PumpPending();
}

} // namespace zq::fuzz
