// The disk's allocation at a glance, a consistency check of the disk as it
// is stored, and its repair, as bam, check and validate show them. All look
// at the raw sectors (stored_disk.h), because what they report is the very
// layout that the handler otherwise keeps to itself (and partly mends when
// it mounts a disk).
#ifndef TARNEX_CLIENT_DISK_CHECK_H
#define TARNEX_CLIENT_DISK_CHECK_H

#include <map>
#include <string>
#include <vector>

#include "client.h"
#include "stored_disk.h"

namespace tarnex {

// The BAM as a map: a row per track with its free count ('!' when the
// count disagrees with the bitmap) and a mark per sector.
std::string BamMap(const std::vector<UBYTE> &bytes);

// Every problem of the disk in the drive as stored, one line each, in the
// order check prints them; none for a consistent disk. `stored` is the disk
// the check looked at.
std::vector<std::string> CheckDisk(Drive &drive, StoredDisk *stored);

// What validate does to a disk: the sectors it rewrites, a line for each
// change, and what it leaves as it is.
struct Repair {
    std::map<int, std::vector<UBYTE>> blocks; // block: its new contents
    std::vector<std::string> changes;
    std::vector<std::string> left;
};

// The repair of `disk`, its BAM written in layout `bam` (BAM_SPEEDDOS or
// BAM_DOLPHINDOS for tracks 36-40; -1 the disk's own); false, with the
// reason, for a disk that cannot be validated.
bool PlanRepair(const StoredDisk &disk, bool scratchUnclosed, Repair *repair, std::string *refusal, LONG bam = -1);

// Writes the repair's sectors through the raw image "$d64" and has the
// handler mount the disk anew, reading the repaired directory and BAM.
LONG ApplyRepair(Drive &drive, const Repair &repair);

} // namespace tarnex

#endif
