// libFuzzer target "salesrank": see FuzzSalesRank in fuzz/targets/FuzzEntries.h.
#include "fuzz/targets/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zq::fuzz::FuzzSalesRank(data, size);
    return 0;
}
