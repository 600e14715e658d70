// XMODEM and YMODEM receiving side (CRC-16, 128- and 1024-byte blocks). It asks for CRC mode
// with "C", acknowledges each good block, repeats a NAK for a damaged one, and for YMODEM reads
// the file name and size from block 0, cuts the padding of the last block to that size, takes
// only the first file of the batch and ends at the empty block 0. XMODEM carries no size, so its
// file keeps the padding (SUB characters) of the last block.
#pragma once

#include "platform/filetransfer/FileTransfer.h"

namespace zq {

class XmodemReceiver : public FileTransfer {
    Q_OBJECT
public:
    XmodemReceiver(bool batch, const QString& localPath, WriteFn write, Timing timing);

protected:
    void begin() override;
    qsizetype handleBytes(const char* data, qsizetype len) override;
    void handleSilence() override;

private:
    enum class State { WaitHeader, WaitData, Data };

    void onBlock(quint8 number, const QByteArray& data);
    void onHeaderBlock(const QByteArray& data);
    void onEot();
    void reply(char c);
    void askToStart();

    bool batch_;
    State state_;
    QByteArray buf_; // never more than one block
    quint8 expected_ = 1;
    qint64 written_ = 0;
    bool eotOnce_ = false;
    int cancelRun_ = 0;
    bool extraFile_ = false; // a further file of a YMODEM batch, received and dropped
    bool fileDone_ = false;
};

} // namespace zq
