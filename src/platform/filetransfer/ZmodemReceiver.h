// ZMODEM receiving side: answers the sender with ZRINIT (full duplex, overlapped I/O, CRC-32),
// takes the first file of the batch into the local file, skips any further file, asks for a
// resend with ZRPOS after a damaged header or subpacket or a gap, and closes with ZFIN / "OO".
#pragma once

#include "platform/filetransfer/FileTransfer.h"
#include "platform/filetransfer/ZmodemFrames.h"

namespace zq {

class ZmodemReceiver : public FileTransfer {
    Q_OBJECT
public:
    ZmodemReceiver(const QString& localPath, WriteFn write, Timing timing);

protected:
    void begin() override;
    qsizetype handleBytes(const char* data, qsizetype len) override;
    void handleSilence() override;

private:
    enum class State { WaitFile, FileInfo, WaitData, Data, WaitFin, WaitOO };

    void onHeader(const zmodem::Header& h);
    void onSubpacket();
    void onDamage();
    void onEof(quint32 pos);
    void readFileInfo(const QByteArray& info);
    void sendHeader(quint8 type, quint32 pos);
    void sendRinit();
    void requestResend();

    zmodem::Decoder decoder_;
    QTimer closeTimer_; // bounds the wait for the sender's "OO"
    State state_ = State::WaitFile;
    quint8 subpacketOf_ = 0; // header type whose subpacket is awaited
    bool fileDone_ = false;
    bool resendAsked_ = false; // a ZRPOS is outstanding
    quint32 pos_ = 0;
    int ooCount_ = 0;
};

} // namespace zq
