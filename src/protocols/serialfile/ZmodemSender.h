// ZMODEM sending side: offers the local file with ZRQINIT / ZFILE, streams it in 1 KB subpackets
// with a bounded window of unacknowledged data (a ZCRCQ every few KB asks for a ZACK), honours
// a receiver's buffer limit with ZCRCW, goes back to any position the receiver asks for with
// ZRPOS, and ends with ZEOF, ZFIN and "OO".
#pragma once

#include "protocols/serialfile/FileTransfer.h"
#include "protocols/serialfile/ZmodemFrames.h"

namespace zq {

class ZmodemSender : public FileTransfer {
    Q_OBJECT
public:
    ZmodemSender(const QString& localPath, WriteFn write, Timing timing);

protected:
    void begin() override;
    qsizetype handleBytes(const char* data, qsizetype len) override;
    void handleSilence() override;

private:
    enum class State { WaitRinit, WaitFilePos, Streaming, WaitFrameAck, WaitEofAck, WaitFinAck };

    void onHeader(const zmodem::Header& h);
    void sendFileHeader();
    void startDataAt(quint32 pos);
    void pump();
    void sendEof();
    void sendFin();

    zmodem::Decoder decoder_;
    zmodem::Escaper esc_;
    State state_ = State::WaitRinit;
    bool crc32_ = false;
    bool frameOpen_ = false;
    quint32 rxBufLimit_ = 0; // receiver's buffer size, 0 for streaming
    quint32 pos_ = 0;        // next byte to send
    quint32 frameStart_ = 0;
    quint32 acked_ = 0;      // highest position the receiver confirmed
    quint32 lastQuery_ = 0;  // position of the last ZCRCQ
};

} // namespace zq
