// A unit test fixture in which the test's own thread plays the handler
// process: the handler's device, timer and cache are opened through the
// handler's own start-up procedures on the test disk unit, with a disk of
// recognisable bytes in the drive.
#ifndef TARNEX_TEST_DISK_FIXTURE_H
#define TARNEX_TEST_DISK_FIXTURE_H

#include <vector>

#include <gtest/gtest.h>
#include <host/host.h>

#include "volume_record.h"

class DiskFixture : public ::testing::Test {
protected:
    struct HostDiskUnit *unit = nullptr;
    std::vector<UBYTE> image; // what was inserted
    struct VolumeRecord volume = {}; // named WORK; mounted when hs.curVolume points here

    void SetUp() override;

    // Byte i of block b on the inserted disk.
    static UBYTE Pattern(ULONG block, ULONG i) { return static_cast<UBYTE>(block * 7 + i); }

    // The commands logged since the last ClearLog.
    std::vector<struct HostDiskCommand> Log() const;
    void ClearLog() const { HostDiskLogClear(unit); }
    // The blocks read (ETD_READ) in the log, in order.
    std::vector<LONG> BlocksRead() const;
    std::vector<UBYTE> DiskBlock(ULONG block) const;
    // The whole disk in the drive now.
    std::vector<UBYTE> DiskImage() const;
    // Swaps the disk in the drive for `bytes` and refreshes the cache state
    // as a mount does.
    void UseDisk(const std::vector<UBYTE> &bytes);
};

#endif
