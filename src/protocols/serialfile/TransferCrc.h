// Checksums of the serial file-transfer protocols: CRC-16/XMODEM (polynomial 0x1021, start 0,
// sent high byte first) and the IEEE CRC-32 that ZMODEM uses for 32-bit headers and subpackets.
#pragma once

#include <QtGlobal>

namespace zq {

// Continues a CRC-16/XMODEM over len bytes; start with 0.
quint16 Crc16Update(quint16 crc, const char* data, qsizetype len);

// Continues a CRC-32 register over len bytes; start with 0xFFFFFFFF and complement at the end.
quint32 Crc32Update(quint32 crc, const char* data, qsizetype len);

// The finished CRC-32 of a block (start, update, complement).
quint32 Crc32Of(const char* data, qsizetype len);

} // namespace zq
