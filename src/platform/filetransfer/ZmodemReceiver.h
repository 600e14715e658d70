// ZMODEM receiving side: answers the sender with ZRINIT (full duplex, overlapped I/O, CRC-32),
// takes the first file of the batch into the local file, skips any further file, asks for a
// resend with ZRPOS after a damaged header or subpacket or a gap, and ends when it has answered
// the sender's ZFIN with its own (the sender's closing "OO" is left to the owner's settle).
// Like rz, it gives up after kMaxErrors damaged headers or subpackets in a row; every
// kNoiseRun bytes of line noise outside any frame count as one such error, except for the
// data the sender had already sent during the first kResendGraceMs of bytes after a ZRPOS
// (counted from the first byte, so a line that was quiet for a while is a stall, bounded by
// the stall limit, and not noise).
#pragma once

#include "platform/filetransfer/FileTransfer.h"
#include "platform/filetransfer/ZmodemFrames.h"

namespace zq {

class ZmodemReceiver : public FileTransfer {
    Q_OBJECT
public:
    static constexpr int kMaxErrors = 20;
    static constexpr qint64 kNoiseRun = 1024;
    static constexpr int kResendGraceMs = 1000;

    ZmodemReceiver(const QString& localPath, WriteFn write, Timing timing);

protected:
    void begin() override;
    qsizetype handleBytes(const char* data, qsizetype len) override;
    void handleSilence() override;

private:
    enum class State { WaitFile, FileInfo, WaitData, Data, WaitFin };

    void onHeader(const zmodem::Header& h);
    void onSubpacket();
    void onDamage();
    void onEof(quint32 pos);
    void readFileInfo(const QByteArray& info);
    void sendHeader(quint8 type, quint32 pos);
    void sendRinit();
    void requestResend();
    // A damaged header or subpacket, or a run of noise; false when the transfer gave up.
    bool countError(const char* what);
    void countNoise();

    zmodem::Decoder decoder_;
    State state_ = State::WaitFile;
    quint8 subpacketOf_ = 0; // header type whose subpacket is awaited
    bool fileDone_ = false;
    bool resendAsked_ = false; // a ZRPOS is outstanding
    quint32 pos_ = 0;
    int errors_ = 0;        // damaged frames and noise runs since the last good one
    qint64 noise_ = 0;      // noise bytes not yet counted as an error
    QElapsedTimer resendClock_; // since the first byte after the last ZRPOS
};

} // namespace zq
