// tarnex_bench: the handler against the floor of the platform it runs on.
// Prints one row per figure (fields separated by tabs) for scripts/bench.
//
//   tarnex_bench [--rounds N] [--batch-ms N] [--any-cpu] [roundtrip] [readwrite] [growth] [tracks]
//
// Every thread of it runs on one processor unless --any-cpu is given: the
// platform the handler is written for has one, and a round trip between
// threads that the scheduler spreads over several costs one of two quite
// different amounts, depending on where it happened to put them.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sections.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: tarnex_bench [--rounds N] [--batch-ms N] [--any-cpu] [roundtrip] [readwrite] [growth] [tracks]\n");
    return 2;
}

// The processor this thread runs on now, for it and every thread it starts.
void StayOnThisCpu()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        std::perror("tarnex_bench: staying on one processor");
}

} // namespace

int main(int argc, char **argv)
{
    bench::Timing timing;
    bool roundtrip = false, readwrite = false, growth = false, tracks = false, anyCpu = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "--rounds" || arg == "--batch-ms") && i + 1 < argc) {
            int n = std::atoi(argv[++i]);
            if (n <= 0)
                return Usage();
            if (arg == "--rounds")
                timing.rounds = n;
            else
                timing.batchSeconds = n / 1000.0;
        } else if (arg == "--any-cpu") {
            anyCpu = true;
        } else if (arg == "roundtrip") {
            roundtrip = true;
        } else if (arg == "readwrite") {
            readwrite = true;
        } else if (arg == "growth") {
            growth = true;
        } else if (arg == "tracks") {
            tracks = true;
        } else {
            return Usage();
        }
    }
    if (!roundtrip && !readwrite && !growth && !tracks)
        roundtrip = readwrite = growth = tracks = true;
    if (!anyCpu)
        StayOnThisCpu();

    if (roundtrip)
        bench::PacketRoundTrip(timing);
    if (readwrite)
        bench::ReadsAndWrites(timing);
    if (growth)
        bench::Growth(timing);
    if (tracks)
        bench::Tracks(timing);
    return 0;
}
