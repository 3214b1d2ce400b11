// libFuzzer target: arbitrary bytes mounted as a disk and walked.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string problem = FuzzImage(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "image fuzzer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
