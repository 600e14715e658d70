// libFuzzer target "bridge_line": see FuzzBridgeLine in fuzz/targets/FuzzEntries.h.
#include "fuzz/targets/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zq::fuzz::FuzzBridgeLine(data, size);
    return 0;
}
