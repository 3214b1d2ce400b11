// The benchmarks that need only the handler and the host; each prints its rows.
#ifndef TARNEX_BENCH_SECTIONS_H
#define TARNEX_BENCH_SECTIONS_H

#include "measure.h"

namespace bench {

// Pairs of ACTION_LOCATE_OBJECT + ACTION_FREE_LOCK against bare round trips
// between two host tasks and between two plain threads.
void PacketRoundTrip(const Timing &timing);
// A 160 KB file read and written in packets of 256 bytes, 4 KB and 64 KB,
// against memcpy of the same bytes.
void ReadsAndWrites(const Timing &timing);
// Looking up and reading the last file of 1, 16 and 144 entries, and reading
// files of 1, 16 and 160 KB: the cost of each further entry and KB.
void Growth(const Timing &timing);
// A disk of 40 tracks filled by one file against one of 35: the cost of a
// sector on each.
void Tracks(const Timing &timing);

} // namespace bench

#endif
