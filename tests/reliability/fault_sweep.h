// The fault sweeps' parameters: each test takes every `of`-th k of one kind
// of fault, from `index`, so that the runs spread over CTest's jobs.
#ifndef TARNEX_TEST_FAULT_SWEEP_H
#define TARNEX_TEST_FAULT_SWEEP_H

#include <string>

#include <gtest/gtest.h>

enum Kind { ALLOCATION, SIGNAL, DEVICE_READ, DEVICE_WRITE, KINDS };
const char *KindName(Kind kind);

struct Chunk {
    Kind kind;
    int index;
    int of;
};
inline void PrintTo(const Chunk &c, std::ostream *os)
{
    *os << KindName(c.kind) << c.index;
}
std::string ChunkName(const ::testing::TestParamInfo<Chunk> &info);

class FaultSweep : public ::testing::TestWithParam<Chunk> {};

#endif
