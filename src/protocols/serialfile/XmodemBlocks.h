// Block framing shared by the XMODEM and YMODEM engines: control bytes and block encoding.
#pragma once

#include <QByteArray>

namespace zq::xmodem {

constexpr char SOH = 0x01; // 128-byte block
constexpr char STX = 0x02; // 1024-byte block
constexpr char EOT = 0x04;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char CAN = 0x18;
constexpr char CRCREQ = 'C';
constexpr char SUB = 0x1A; // padding of the last block

// Header byte, number, its complement, data padded with SUB to 128 or 1024 bytes, and a CRC-16
// (high byte first) or, with crc false, the 8-bit sum.
QByteArray EncodeBlock(quint8 number, const QByteArray& data, bool crc, char pad = SUB);

// The check of a received block of 128 or 1024 data bytes in CRC-16 mode.
bool BlockCrcMatches(const char* data, qsizetype len, const char* crc);

} // namespace zq::xmodem
