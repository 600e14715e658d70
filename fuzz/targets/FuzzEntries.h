// The bodies of the fuzz targets as plain functions, shared by the libFuzzer executables under
// fuzz/ and by the regression test that replays every kept finding in the normal test suite.
// Each takes arbitrary bytes, must return normally for any of them, and keeps no state that
// changes what a later input does beyond what the parser itself keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::fuzz {

// A QCoreApplication for the entries that need an event loop (created once, never destroyed).
void EnsureApplication();

// Host line framing, dispatch and the reply lines: the bytes up to the first line feed reach
// an in-process bridge over a pseudo-terminal as the host's line; the rest is the answer of
// every lookup service (one local server). The host must receive whole CR LF lines.
void FuzzBridgeLine(const uint8_t* data, size_t size);
// GetTagValue walking a buffer with tags taken from the input, NextToken and ISBN13To10.
void FuzzTagValue(const uint8_t* data, size_t size);
// The Ingram, fixed-width (both kinds), HUB and supplier reply readers.
void FuzzStockReplies(const uint8_t* data, size_t size);
// DecodeGivexReply.
void FuzzGivex(const uint8_t* data, size_t size);
// ReadSymtioReply.
void FuzzSymtio(const uint8_t* data, size_t size);
// ReadSalesRankWeeks.
void FuzzSalesRank(const uint8_t* data, size_t size);
// HiveFile::parse, and serialize/parse of what it accepted.
void FuzzHive(const uint8_t* data, size_t size);
// A receiving file transfer fed the bytes (first byte: protocol and chunk size).
void FuzzFileReceive(const uint8_t* data, size_t size);

} // namespace zq::fuzz
