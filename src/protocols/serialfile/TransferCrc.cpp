// Table-driven CRC-16/XMODEM and CRC-32 for the serial file-transfer protocols; CRC-32 takes eight
// bytes per step (slicing-by-8), as it runs over every byte of a ZMODEM transfer.
#include "protocols/serialfile/TransferCrc.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace zq {
namespace {

constexpr std::array<quint16, 256> MakeCrc16Table()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}

// Table k gives the CRC-32 register contribution of a byte followed by k zero bytes.
constexpr std::array<std::array<quint32, 256>, 8> MakeCrc32Tables()
{
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        tables[0][i] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Tables = MakeCrc32Tables();

quint32 LittleEndianWord(const char* p)
{
    quint32 w;
    std::memcpy(&w, p, sizeof w);
    return qFromLittleEndian(w);
}

} // namespace

quint16 Crc16Update(quint16 crc, const char* data, qsizetype len)
{
    for (qsizetype i = 0; i < len; ++i)
        crc = quint16((crc << 8) ^ kCrc16Table[((crc >> 8) ^ quint8(data[i])) & 0xFF]);
    return crc;
}

quint32 Crc32Update(quint32 crc, const char* data, qsizetype len)
{
    const auto& t = kCrc32Tables;
    qsizetype i = 0;
    for (; i + 8 <= len; i += 8) {
        const quint32 lo = LittleEndianWord(data + i) ^ crc;
        const quint32 hi = LittleEndianWord(data + i + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24]
              ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; i < len; ++i)
        crc = t[0][(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

quint32 Crc32Of(const char* data, qsizetype len)
{
    return ~Crc32Update(0xFFFFFFFFu, data, len);
}

} // namespace zq
