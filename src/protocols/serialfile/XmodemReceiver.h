// XMODEM and YMODEM receiving side (CRC-16, 128- and 1024-byte blocks). It asks for CRC mode
// with "C", acknowledges each good block, repeats a NAK for a damaged one, and for YMODEM reads
// the file name and size from block 0, cuts the padding of the last block to that size, takes
// only the first file of the batch and ends at the empty block 0. XMODEM carries no size, so its
// file keeps the padding (SUB characters) of the last block. The end of a file is an EOT
// repeated at once after the NAK of the first, so that line noise cannot end a transfer. Like
// rb and rx, it gives up after kMaxErrors damaged blocks in a row; every kNoiseRun bytes of
// line noise between blocks count as one such error. A block that stops part-way for
// kBlockGapMs is damaged, or, when it ends in CAN CAN (a sender that died mid-block and sent
// its cancel), the sender's cancel.
//
// A sender answers every ACK, NAK or "C" it reads with one transmission, so an answer too
// many (a NAK for silence while the block was only held up on the line) would later make it
// take a stale ACK for its next block, and in the end for its EOT. After any such doubt (a
// damaged block, a block cut short, a silence) the receiver therefore answers nothing until
// the line has been quiet for kBlockGapMs, when the sender waits for exactly one answer, and
// then gives the one its last transmission calls for (as rb purges its line before a NAK).
// That counts as one error at most, up to kResyncBacklog bytes (the block in flight and the
// copies our answers and the sender's time-outs may have asked for); beyond that, noise and
// damaged blocks count as usual.
#pragma once

#include "protocols/serialfile/FileTransfer.h"

namespace zq {

class XmodemReceiver : public FileTransfer {
    Q_OBJECT
public:
    static constexpr int kMaxErrors = 10;
    static constexpr qint64 kNoiseRun = 1024;
    static constexpr int kBlockGapMs = 1000;
    static constexpr qint64 kResyncBacklog = 16 * (1024 + 5);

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
    // Sends an answer, or keeps it for the end of a resynchronisation.
    void reply(const QByteArray& answer);
    void reply(char c) { reply(QByteArray(1, c)); }
    void askToStart();
    // A damaged block or a run of noise; false when the transfer gave up.
    bool countError(const QString& what);
    void onQuiet();
    // A block that stopped part-way ended in CAN CAN: the sender's cancel.
    bool endsInCancel() const;
    // Answers nothing more until the line has been quiet.
    void startResync();
    void answerResync();

    bool batch_;
    State state_;
    QByteArray buf_; // never more than one block
    QTimer blockGap_; // runs while buf_ holds part of a block, or while resynchronising
    quint8 expected_ = 1;
    qint64 written_ = 0;
    bool eotOnce_ = false;
    int cancelRun_ = 0;
    int errors_ = 0;   // damaged blocks and noise runs since the last good block
    qint64 noise_ = 0; // noise bytes between blocks not yet counted as an error
    bool extraFile_ = false; // a further file of a YMODEM batch, received and dropped
    bool fileDone_ = false;
    bool resync_ = false;
    bool resyncDamage_ = false; // the answer kept is a NAK for a damaged block
    QByteArray kept_;           // the answer kept while resynchronising
    qint64 resyncBytes_ = 0;    // bytes read since resynchronising began
    QElapsedTimer resyncClock_;
};

} // namespace zq
