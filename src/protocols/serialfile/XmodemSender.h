// XMODEM and YMODEM sending side: waits for the receiver's "C" (CRC-16) or NAK (8-bit sum),
// sends YMODEM's block 0 with name, size, time and mode, then the file in 1024-byte blocks (a
// last remainder of up to 128 bytes goes in a short block), EOT, and for YMODEM the empty block 0
// that ends the batch. Each block waits for its ACK; a NAK repeats it, ten in a row give up.
#pragma once

#include "protocols/serialfile/FileTransfer.h"

namespace zq {

class XmodemSender : public FileTransfer {
    Q_OBJECT
public:
    XmodemSender(bool batch, const QString& localPath, WriteFn write, Timing timing);

protected:
    void begin() override;
    qsizetype handleBytes(const char* data, qsizetype len) override;
    void handleSilence() override;

private:
    enum class State { WaitStart, HeaderSent, WaitDataStart, BlockSent, EotSent, WaitEndStart, EndSent };

    void onByte(char c);
    void sendHeaderBlock();
    void sendNextBlock();
    void sendEnd();
    void transmit(State next);
    void resend();

    bool batch_;
    bool crc_ = true;
    State state_ = State::WaitStart;
    QByteArray last_; // what we sent last, for a repeat
    quint8 number_ = 0;
    qint64 sent_ = 0;      // file bytes in blocks sent
    qint64 confirmed_ = 0; // file bytes in acknowledged blocks
    int naks_ = 0;
    int cancelRun_ = 0;
};

} // namespace zq
