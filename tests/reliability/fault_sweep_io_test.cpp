// The sweeps of device reads and writes.
#include "fault_sweep.h"

namespace {
// Where sampling is 1, chunk 3 of 16 takes k = 3, 19, 35 and so on; without it those reads would
// never fail.
const Chunk kChunks[] = {
    {DEVICE_READ, 0, 16},  {DEVICE_READ, 1, 16},  {DEVICE_READ, 2, 16},  {DEVICE_READ, 3, 16},
    {DEVICE_READ, 4, 16},  {DEVICE_READ, 5, 16},  {DEVICE_READ, 6, 16},  {DEVICE_READ, 7, 16},
    {DEVICE_READ, 8, 16},  {DEVICE_READ, 9, 16},  {DEVICE_READ, 10, 16}, {DEVICE_READ, 11, 16},
    {DEVICE_READ, 12, 16}, {DEVICE_READ, 13, 16}, {DEVICE_READ, 14, 16}, {DEVICE_READ, 15, 16},
    {DEVICE_WRITE, 0, 2},  {DEVICE_WRITE, 1, 2},
};
} // namespace
// The prefix has to differ from Sweep, the suite's other one.
INSTANTIATE_TEST_SUITE_P(Devices, FaultSweep, ::testing::ValuesIn(kChunks), ChunkName);
