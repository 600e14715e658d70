// libFuzzer target "hive": see FuzzHive in fuzz/targets/FuzzEntries.h.
#include "fuzz/targets/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zq::fuzz::FuzzHive(data, size);
    return 0;
}
