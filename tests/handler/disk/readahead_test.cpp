// Background read-ahead and the idle flush, step by step and through the
// handler's event loop.
#include <algorithm>
#include <cstring>

#include <devices/trackdisk.h>
#include <proto/exec.h>

#include "disk.h"
#include "disk_fixture.h"
#include "format.h"
#include "handler_harness.h"
#include "handler_state.h"

namespace {

class ReadAhead : public DiskFixture {
protected:
    void SetUp() override
    {
        DiskFixture::SetUp();
        hs.curVolume = &volume;
    }

    // Runs steps until the read-ahead says it is done; returns the steps.
    int RunToEnd()
    {
        int steps = 0;
        while (ReadAheadStep() == 0)
            if (++steps > 2 * HOST_D64_BLOCKS)
                ADD_FAILURE() << "read-ahead does not end";
        return steps;
    }
};

TEST_F(ReadAhead, DoesNothingWithoutAVolumeOrWhenOffOrDone)
{
    struct {
        const char *what;
        bool volume;
        UWORD autoScan;
        LONG scanDone;
    } cases[] = {{"no volume", false, 1, 0}, {"autoscan off", true, 0, 0}, {"done", true, 1, 1}};
    for (const auto &c : cases) {
        hs.curVolume = c.volume ? &volume : NULL;
        hs.autoScan = c.autoScan;
        hs.scanDone = c.scanDone;
        EXPECT_NE(ReadAheadStep(), 0) << c.what;
    }
    EXPECT_TRUE(Log().empty());
}

TEST_F(ReadAhead, FollowsTheLastDemandReadThenWrapsOnce)
{
    for (ULONG sector : {0u, 1u, 4u}) // blocks 357, 358, 361
        ASSERT_NE(ReadTS(18, sector), nullptr);
    ClearLog();

    RunToEnd();

    std::vector<LONG> expected;
    for (LONG b = 362; b < HOST_D64_BLOCKS; b++)
        expected.push_back(b);
    for (LONG b = 0; b < 357; b++)
        expected.push_back(b);
    expected.push_back(359);
    expected.push_back(360);
    EXPECT_EQ(BlocksRead(), expected);
    std::vector<struct HostDiskCommand> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().hdc_Command, TD_MOTOR);
    EXPECT_EQ(log.back().hdc_Length, 0u);
    EXPECT_EQ(hs.scanDone, 1);

    ClearLog();
    EXPECT_NE(ReadAheadStep(), 0);
    EXPECT_TRUE(Log().empty()) << "finished for good";
}

TEST_F(ReadAhead, FinishesAtOnceWhenEveryBlockIsKnown)
{
    for (LONG b = 0; b < HOST_D64_BLOCKS; b++)
        hs.blockState[b] = b % 2 ? BLOCK_VALID : BLOCK_FAILED;
    hs.scanPos = 0;
    EXPECT_NE(ReadAheadStep(), 0);
    std::vector<struct HostDiskCommand> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].hdc_Command, TD_MOTOR);
    EXPECT_EQ(hs.scanDone, 1);
}

TEST_F(ReadAhead, TriesAFailingBlockOnceAndAsksNobody)
{
    HostDiskFailBlock(unit, 500, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    HostScriptRequester(1);
    ULONG errors = hs.softErrors;
    RunToEnd();
    std::vector<LONG> reads = BlocksRead();
    EXPECT_EQ(reads.size(), static_cast<size_t>(HOST_D64_BLOCKS));
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 500), 1);
    EXPECT_EQ(hs.blockState[500], BLOCK_SKIPPED);
    EXPECT_EQ(hs.softErrors, errors + 1);
    EXPECT_EQ(HostRequestCount(), 0u);

    // The cache holds nothing of the block: a client's read of it tries the
    // disk again, with the requester, and gets the disk's bytes.
    HostDiskFailBlock(unit, 500, HOST_FAULT_READ, 0);
    ClearLog();
    const UBYTE *data = GetBlock(500, 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(BlocksRead(), std::vector<LONG>{500});
    EXPECT_EQ(data[3], Pattern(500, 3));
    EXPECT_EQ(hs.blockState[500], BLOCK_VALID);
}

TEST_F(ReadAhead, IdleFlushWaitsForTheReadAheadAndTheWriteBack)
{
    hs.scanDone = 0;
    IdleFlush();
    EXPECT_TRUE(Log().empty()) << "read-ahead unfinished";

    hs.scanDone = 1;
    hs.bam = ReadTS(BAM_TRACK, BAM_SECTOR);
    ASSERT_NE(hs.bam, nullptr);
    ClearLog();
    ScheduleDirWrite();
    IdleFlush();
    EXPECT_TRUE(Log().empty()) << "write-back pending";

    // Due but not yet run (its signal waits behind a packet): the disk's
    // BAM and directory still lag behind its files, so nothing is committed.
    HostClockAdvance(1, 0);
    IdleFlush();
    EXPECT_TRUE(Log().empty()) << "write-back due but not run";

    WriteDirectory(); // ends with the flush
    std::vector<struct HostDiskCommand> log = Log();
    ASSERT_GE(log.size(), 2u);
    for (size_t i = 0; i + 2 < log.size(); i++)
        EXPECT_EQ(log[i].hdc_Command, ETD_WRITE) << i;
    EXPECT_EQ(log[log.size() - 2].hdc_Command, ETD_UPDATE);
    EXPECT_EQ(log[log.size() - 2].hdc_Count, hs.changeCount);
    EXPECT_EQ(log.back().hdc_Command, TD_MOTOR);
    EXPECT_EQ(log.back().hdc_Length, 0u);
}

// Through the real event loop: it steps without blocking while blocks are
// left, then waits.
TEST(ReadAheadLoop, ReadsTheWholeDiskBetweenPacketsThenWaits)
{
    std::vector<UBYTE> disk(HOST_D64_SIZE, 0x11);
    ASSERT_TRUE(HostDiskInsert(TestUnit(), disk.data(), HOST_D64_SIZE, FALSE));
    struct HostHandler *h = StartHandler();
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);

    // No mount yet: give the loop a volume and a fresh disk state by hand.
    static struct VolumeRecord volume = {};
    hs.curVolume = &volume;
    RefreshDiskState();
    HostDiskLogClear(TestUnit());
    SIPTR res2 = 0;
    HostDoPacket(HandlerPort(h), ACTION_NIL, 0, 0, 0, 0, &res2); // wakes the loop
    Quiesce(h);

    ULONG reads = 0;
    struct HostDiskCommand last = {};
    for (ULONG i = 0; i < HostDiskLogSize(TestUnit()); i++) {
        HostDiskLogEntry(TestUnit(), i, &last);
        reads += last.hdc_Command == ETD_READ;
    }
    EXPECT_EQ(reads, static_cast<ULONG>(HOST_D64_BLOCKS));
    EXPECT_EQ(last.hdc_Command, TD_MOTOR);
    EXPECT_EQ(hs.scanDone, 1);
    EXPECT_EQ(std::memcmp(hs.cache, disk.data(), HOST_D64_SIZE), 0);
}

} // namespace
