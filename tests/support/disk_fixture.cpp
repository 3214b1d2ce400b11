/*
 * Fills an image with patterned bytes, inserts it and opens the device and timer from the test's
 * own thread. Set-up and UseDisk end by clearing the command log, so a test sees only the commands
 * it causes. BlocksRead works from that log, while DiskBlock and DiskImage ask the drive, so they
 * can differ from `image` after a write.
 */
#include "disk_fixture.h"

#include <cstring>

#include <devices/trackdisk.h>
#include <proto/exec.h>

#include "disk.h"
#include "handler.h"
#include "handler_harness.h"
#include "handler_state.h"

void DiskFixture::SetUp()
{
    volume.vr_Name[0] = 4;
    // Five bytes take in the closing NUL, which the length byte of 4 leaves out.
    std::memcpy(&volume.vr_Name[1], "WORK", 5);
    unit = TestUnit();
    image.resize(HOST_D64_SIZE);
    // Pattern wraps at 256, so blocks 256 apart look alike: blocks 1 and 257 both start with 7.
    for (ULONG b = 0; b < HOST_D64_BLOCKS; b++)
        for (ULONG i = 0; i < BLOCK_SIZE; i++)
            image[b * BLOCK_SIZE + i] = Pattern(b, i);
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    hs.selfProcess = reinterpret_cast<struct Process *>(FindTask(NULL));
    ASSERT_EQ(OpenDiskDevice(TEST_DEVICE, 0, 16), 0);
    ASSERT_EQ(OpenTimerAndChangeInt(), 0);
    hs.timerMask = 1UL << hs.timerPort->mp_SigBit;
    RefreshDiskState();
    ClearLog();
}

std::vector<struct HostDiskCommand> DiskFixture::Log() const
{
    std::vector<struct HostDiskCommand> log(HostDiskLogSize(unit));
    for (ULONG i = 0; i < log.size(); i++)
        HostDiskLogEntry(unit, i, &log[i]);
    return log;
}

std::vector<LONG> DiskFixture::BlocksRead() const
{
    std::vector<LONG> blocks;
    // A read of several blocks gives one entry, its first block.
    for (const struct HostDiskCommand &c : Log())
        if (c.hdc_Command == ETD_READ)
            blocks.push_back(static_cast<LONG>(c.hdc_Offset / BLOCK_SIZE));
    return blocks;
}

std::vector<UBYTE> DiskFixture::DiskBlock(ULONG block) const
{
    std::vector<UBYTE> bytes(BLOCK_SIZE);
    HostDiskReadImage(unit, block * BLOCK_SIZE, bytes.data(), BLOCK_SIZE);
    return bytes;
}

std::vector<UBYTE> DiskFixture::DiskImage() const
{
    std::vector<UBYTE> bytes(HOST_D64_SIZE);
    HostDiskReadImage(unit, 0, bytes.data(), HOST_D64_SIZE);
    return bytes;
}

void DiskFixture::UseDisk(const std::vector<UBYTE> &bytes)
{
    HostDiskRemove(unit);
    ASSERT_TRUE(HostDiskInsert(unit, bytes.data(), static_cast<ULONG>(bytes.size()), FALSE));
    // Reached only after a successful insert; a failed one leaves `image` as it was.
    image = bytes;
    RefreshDiskState();
    ClearLog();
}
