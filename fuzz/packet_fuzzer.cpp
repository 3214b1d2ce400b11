// libFuzzer target: bytes decoded into packets, checked against the model.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string problem = FuzzPackets(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "packet fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
