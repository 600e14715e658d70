// Table-driven CRC-16/XMODEM and CRC-32 for the serial file-transfer protocols.
#include "platform/filetransfer/TransferCrc.h"

#include <array>

namespace zq {
namespace {

constexpr std::array<quint16, 256> MakeCrc16Table()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // Each entry is the CRC of byte i in the high byte, shifted MSB-first through polynomial
        // 0x1021, as CRC-16/XMODEM defines it.
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<quint32, 256> MakeCrc32Table()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        // The reflected form: LSB-first through 0xEDB88320, the bit-reversed 0x04C11DB7.
        quint32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr auto kCrc32Table = MakeCrc32Table();

} // namespace

quint16 Crc16Update(quint16 crc, const char* data, qsizetype len)
{
    for (qsizetype i = 0; i < len; ++i)
        crc = quint16((crc << 8) ^ kCrc16Table[((crc >> 8) ^ quint8(data[i])) & 0xFF]);
    return crc;
}

quint32 Crc32Update(quint32 crc, const char* data, qsizetype len)
{
    for (qsizetype i = 0; i < len; ++i)
        crc = kCrc32Table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

quint32 Crc32Of(const char* data, qsizetype len)
{
    // Starting at all ones and inverting the result gives the standard CRC-32, so "123456789"
    // yields 0xCBF43926.
    return ~Crc32Update(0xFFFFFFFFu, data, len);
}

} // namespace zq
