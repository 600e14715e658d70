// XMODEM/YMODEM block encoding and checking.
#include "protocols/serialfile/XmodemBlocks.h"

#include "protocols/serialfile/TransferCrc.h"

namespace zq::xmodem {

QByteArray EncodeBlock(quint8 number, const QByteArray& data, bool crc, char pad)
{
    // Anything over 128 bytes takes a 1024-byte STX block: 200 bytes give 824 bytes of padding,
    // and data over 1024 bytes is cut to the first 1024.
    const qsizetype size = data.size() > 128 ? 1024 : 128;
    QByteArray body = data.left(size);
    body.append(QByteArray(size - body.size(), pad));
    QByteArray out;
    out.reserve(size + 5);
    // The block number travels with its one's complement, so the receiver can tell a damaged
    // number.
    out.append(size == 1024 ? STX : SOH).append(char(number)).append(char(~number));
    out.append(body);
    if (crc) {
        const quint16 sum = Crc16Update(0, body.constData(), body.size());
        out.append(char(sum >> 8)).append(char(sum));
    } else {
        // Checksum mode: the byte sum modulo 256.
        quint8 sum = 0;
        for (char b : body)
            sum = quint8(sum + quint8(b));
        out.append(char(sum));
    }
    return out;
}

bool BlockCrcMatches(const char* data, qsizetype len, const char* crc)
{
    const quint16 sum = Crc16Update(0, data, len);
    // The CRC is compared high byte first, as EncodeBlock writes it.
    return quint8(crc[0]) == quint8(sum >> 8) && quint8(crc[1]) == quint8(sum);
}

} // namespace zq::xmodem
