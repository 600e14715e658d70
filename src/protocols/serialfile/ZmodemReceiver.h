// ZMODEM receiving side: answers the sender with ZRINIT (full duplex, overlapped I/O, CRC-32),
// takes the first file of the batch into the local file, skips any further file, asks for a
// resend with ZRPOS after a damaged header or subpacket or a gap, and ends when it has answered
// the sender's ZFIN with its own (the sender's closing "OO" is left to the owner's settle).
// Like rz, it gives up after kMaxErrors damaged headers or subpackets in a row; every
// kNoiseRun bytes of line noise outside any frame count as one such error, except for what
// the sender may still have had on its way when a ZRPOS went out: up to twice the rest of the
// file (its escaped form) passes as that sender's backlog, however slowly it drains.
// A quiet line is a stall, bounded by the stall limit: the receiver repeats its ZRPOS but
// goes on reading the frame it was in, so data held up on the line and delivered late is
// taken as it comes; a ZDATA that starts before what has arrived (the answer to such a ZRPOS)
// is read with the part already written skipped.
#pragma once

#include "protocols/serialfile/FileTransfer.h"
#include "protocols/serialfile/ZmodemFrames.h"

namespace zq {

class ZmodemReceiver : public FileTransfer {
    Q_OBJECT
public:
    static constexpr int kMaxErrors = 20;
    static constexpr qint64 kNoiseRun = 1024;
    // Backlog allowed after a ZRPOS when the sender gave no file size.
    static constexpr qint64 kUnknownSizeBacklog = 4 * 1024 * 1024;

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
    // ZRPOS for pos_: hunt for the sender's new ZDATA (after damage), or go on reading the
    // frame under way (after silence).
    void requestResend(bool keepReading = false);
    // A damaged header or subpacket, or a run of noise; false when the transfer gave up.
    bool countError(const char* what);
    void countNoise();

    zmodem::Decoder decoder_;
    State state_ = State::WaitFile;
    quint8 subpacketOf_ = 0; // header type whose subpacket is awaited
    bool fileDone_ = false;
    bool resendAsked_ = false; // a ZRPOS is outstanding
    quint32 pos_ = 0;       // bytes of the file written
    quint32 framePos_ = 0;  // file offset of the next subpacket of the current ZDATA frame
    int errors_ = 0;        // damaged frames and noise runs since the last good one
    qint64 noise_ = 0;      // noise bytes not yet counted as an error
    qint64 backlog_ = 0;    // bytes after the last ZRPOS still taken for the sender's backlog
};

} // namespace zq
