// The whole-disk cache: one device read per block and disk, write-through,
// rounds of ten attempts, the requester's answers and the disk refresh.
#include <cstring>

#include <devices/trackdisk.h>

#include "disk.h"
#include "disk_fixture.h"
#include "handler_state.h"

namespace {

using Cache = DiskFixture;

// Asks for the same sector twice and expects one device command between the two calls. The second
// answer has to be the same address inside hs.cache, not a copy.
TEST_F(Cache, ReadsEachBlockFromTheDeviceOnce)
{
    UBYTE *first = ReadTS(18, 0);
    UBYTE *second = ReadTS(18, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Seventeen tracks of 21 sectors come before track 18, so 18/0 is block 17 * 21 = 357.
    EXPECT_EQ(BlocksRead(), std::vector<LONG>{357});
    std::vector<struct HostDiskCommand> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].hdc_Length, 256u);
    EXPECT_EQ(log[0].hdc_Count, hs.changeCount);
    EXPECT_EQ(std::memcmp(first, &image[357 * 256], 256), 0);
    EXPECT_EQ(hs.blockState[357], BLOCK_VALID);
    EXPECT_EQ(hs.scanPos, 357);
}

// Blocks run from 0 to 682, so 683 is the first one past the end. Both directions are tried, since
// a write let through would land outside the cache as well as the disk.
TEST_F(Cache, BlocksOutsideTheDiskTransferNothing)
{
    for (LONG block : {683, -1, 0x7FFFFFFF})
        for (LONG write : {0, 1})
            EXPECT_EQ(GetBlock(block, write), nullptr) << block;
    EXPECT_TRUE(Log().empty());
}

// Each pair is just outside a limit: no such track, or the first sector past the end of its track,
// as 1/21 is on a track with sectors 0 to 20. The whole cache is compared, so a stray copy to
// another block would show up too.
TEST_F(Cache, WriteToAnInvalidPairChangesNothing)
{
    std::vector<UBYTE> before(hs.cache, hs.cache + HOST_D64_SIZE);
    UBYTE data[256];
    std::memset(data, 0xEE, sizeof data);
    struct {
        ULONG track, sector;
    } pairs[] = {{0, 0}, {36, 0}, {1, 21}, {18, 19}, {25, 18}, {31, 17}, {0xFFFFFFFF, 0}};
    for (const auto &p : pairs)
        EXPECT_EQ(WriteTS(p.track, p.sector, data), nullptr) << p.track << "/" << p.sector;
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(std::memcmp(before.data(), hs.cache, HOST_D64_SIZE), 0);
    EXPECT_EQ(DiskBlock(0), std::vector<UBYTE>(image.begin(), image.begin() + 256));
}

TEST_F(Cache, WritesThroughAtOnceAndServesTheNewData)
{
    UBYTE data[256];
    for (int i = 0; i < 256; i++)
        data[i] = static_cast<UBYTE>(255 - i);
    UBYTE *block = WriteTS(17, 6, data);
    ASSERT_EQ(block, hs.cache + BlockOf(17, 6) * 256);
    EXPECT_EQ(DiskBlock(BlockOf(17, 6)), std::vector<UBYTE>(data, data + 256));
    // This read comes before the log is fetched, so the single ETD_WRITE expected below covers
    // both the write and the read back.
    EXPECT_EQ(ReadTS(17, 6), block);
    std::vector<struct HostDiskCommand> log = Log();
    ASSERT_EQ(log.size(), 1u) << "the block is valid after the write: no read";
    EXPECT_EQ(log[0].hdc_Command, ETD_WRITE);
}

// The data passed to WriteTS is the cache block itself, so source and destination are the same 256
// bytes. This is how a caller changes a sector it has already read: edit in place, then write the
// same address.
TEST_F(Cache, RewritingACachedSectorInPlaceWritesItThrough)
{
    UBYTE *block = ReadTS(5, 3);
    ASSERT_NE(block, nullptr);
    block[10] ^= 0xFF;
    EXPECT_EQ(WriteTS(5, 3, block), block);
    EXPECT_EQ(DiskBlock(BlockOf(5, 3)), std::vector<UBYTE>(block, block + 256));
}

TEST_F(Cache, RejectedWriteIsKeptInTheCacheAndCounted)
{
    LONG b = BlockOf(3, 4);
    // The fault lasts for one write. A retry inside WriteTS would succeed and leave the block
    // valid, so BLOCK_FAILED and a single counted error show that a write gets one attempt.
    HostDiskFailBlock(unit, b, HOST_FAULT_WRITE, 1);
    UBYTE data[256];
    std::memset(data, 0x42, sizeof data);
    ULONG errors = hs.softErrors;
    UBYTE *block = WriteTS(3, 4, data);
    ASSERT_EQ(block, hs.cache + b * 256) << "a failed write still gives the block";
    EXPECT_EQ(hs.softErrors, errors + 1);
    EXPECT_EQ(hs.blockState[b], BLOCK_FAILED);
    // Disk and cache now differ: the disk keeps the image's bytes, the cache holds 0x42. Reading
    // the block again would lose the new data.
    EXPECT_EQ(DiskBlock(b), std::vector<UBYTE>(image.begin() + b * 256, image.begin() + b * 256 + 256));
    ClearLog();
    EXPECT_EQ(ReadTS(3, 4), block);
    EXPECT_EQ(block[0], 0x42);
    EXPECT_TRUE(Log().empty()) << "a failed block is not read again";
    // A later write tries the device again.
    EXPECT_EQ(WriteTS(3, 4, data), block);
    EXPECT_EQ(hs.blockState[b], BLOCK_VALID);
}

TEST_F(Cache, FailingBlockWithNoVolumeGivesUpAfterTenAttempts)
{
    hs.curVolume = NULL;
    HostDiskFailBlock(unit, 400, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    // A retry answer is queued but must stay unused: without a volume nobody is asked, and a
    // second round would show as 20 errors instead of 10.
    HostScriptRequester(1);
    EXPECT_EQ(GetBlock(400, 0), nullptr);
    EXPECT_EQ(hs.abortAll, 1);
    EXPECT_EQ(hs.softErrors, 10u);
    EXPECT_EQ(HostRequestCount(), 0u);
    // Every failed read is followed by switching the motor off.
    std::vector<struct HostDiskCommand> log = Log();
    // Ten attempts, each logged as a read and a motor command, make 20 entries: reads at even
    // places, motor-off (length 0) at odd ones.
    ASSERT_EQ(log.size(), 20u);
    for (int i = 0; i < 20; i += 2) {
        EXPECT_EQ(log[i].hdc_Command, ETD_READ);
        EXPECT_NE(log[i].hdc_Error, 0);
        EXPECT_EQ(log[i + 1].hdc_Command, TD_MOTOR);
        EXPECT_EQ(log[i + 1].hdc_Length, 0u);
    }
}

// With a current volume, a block that fails a whole round brings up the requester instead of being
// given up silently.
class CacheWithVolume : public DiskFixture {
protected:
    void SetUp() override
    {
        DiskFixture::SetUp();
        hs.curVolume = &volume;
    }
};

// One row of the requester table. The answers are 0 abort, 1 retry, 2 ignore and 3 ignore all;
// reads counts device reads over all rounds, ten for each failing round.
struct AnswerCase {
    const char *name;
    std::vector<LONG> answers; // the user's answers, in order
    bool gotBlock;
    size_t reads;
    UWORD ignoreAll, abortAll;
};

// GoogleTest finds this by argument type and prints the row's name in failure messages.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class RequesterAnswers : public CacheWithVolume, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RequesterAnswers, DecideWhatTheFailingBlockGives)
{
    const AnswerCase &c = GetParam();
    for (LONG a : c.answers)
        HostScriptRequester(a);
    HostDiskFailBlock(unit, 400, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    UBYTE *block = GetBlock(400, 0);
    EXPECT_EQ(block != nullptr, c.gotBlock);
    EXPECT_EQ(BlocksRead().size(), c.reads);
    // One requester per failed round, so every scripted answer must have been used and no further
    // one asked for.
    EXPECT_EQ(HostRequestCount(), c.answers.size());
    EXPECT_EQ(hs.ignoreAll, c.ignoreAll);
    EXPECT_EQ(hs.abortAll, c.abortAll);
    // An ignored block is handed out as it stands and marked BLOCK_FAILED. An aborted one gives a
    // null pointer and is marked BLOCK_ABORTED, which keeps later reads from returning it.
    EXPECT_EQ(hs.blockState[400], c.gotBlock ? BLOCK_FAILED : BLOCK_ABORTED);
    for (const struct HostDiskCommand &cmd : Log())
        EXPECT_NE(cmd.hdc_Command, TD_MOTOR) << "the motor stays on while a volume is mounted";

    // The block is never read again, whatever was chosen for it; a block
    // given up is never handed out as data later either.
    ClearLog();
    EXPECT_EQ(GetBlock(400, 0), c.gotBlock ? hs.cache + 400 * 256 : nullptr);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(HostRequestCount(), c.answers.size());

    // A successful write makes it data again.
    EXPECT_EQ(GetBlock(400, 1), hs.cache + 400 * 256);
    EXPECT_EQ(hs.blockState[400], BLOCK_VALID);
}

// RetryTwiceThenAbort, traced: ten reads fail, answer 1, ten more, answer 1, ten more, answer 0,
// which makes 30 reads and sets abortAll. Answer 2 leaves both flags clear, while 3 also sets
// ignoreAll. The names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cache, RequesterAnswers,
                         ::testing::Values(AnswerCase{"Ignore", {2}, true, 10, 0, 0},
                                           AnswerCase{"RetryThenIgnore", {1, 2}, true, 20, 0, 0},
                                           AnswerCase{"RetryTwiceThenAbort", {1, 1, 0}, false, 30, 0, 1},
                                           AnswerCase{"IgnoreAll", {3}, true, 10, 1, 0},
                                           AnswerCase{"AbortAll", {0}, false, 10, 0, 1}),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

TEST_F(CacheWithVolume, RetrySucceedsWhenTheBlockRecovers)
{
    HostScriptRequester(1);
    // Twelve faults use up the first round of ten and two attempts of the second; the thirteenth
    // read succeeds.
    HostDiskFailBlock(unit, 400, HOST_FAULT_READ, 12);
    UBYTE *block = GetBlock(400, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(hs.blockState[400], BLOCK_VALID);
    EXPECT_EQ(BlocksRead().size(), 13u);
    EXPECT_EQ(block[5], Pattern(400, 5));
}

TEST_F(CacheWithVolume, AfterIgnoreAllOrAbortAllLaterBlocksAreNotAsked)
{
    for (LONG choice : {3, 0}) {
        SCOPED_TRACE(choice);
        // Clears the flags and block states left by the previous choice. Otherwise block 400 would
        // still be BLOCK_FAILED in the second pass and be served without a read or a question.
        RefreshDiskState();
        HostRequestsClear();
        ClearLog();
        HostScriptRequester(choice);
        HostDiskFailBlock(unit, 400, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
        HostDiskFailBlock(unit, 401, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
        GetBlock(400, 0);
        UBYTE *later = GetBlock(401, 0);
        EXPECT_EQ(later != nullptr, choice == 3);
        EXPECT_EQ(HostRequestCount(), 1u);
        // Block 401 still gets its own ten attempts; only the question is skipped.
        EXPECT_EQ(BlocksRead().size(), 20u);
    }
}

TEST_F(CacheWithVolume, ReadFromAnotherDiskFails)
{
    // The change count the cache was filled for is stale once the disk goes.
    HostDiskRemove(unit);
    // The same image goes back in, so the data is identical and only the change count can make the
    // reads fail.
    ASSERT_TRUE(HostDiskInsert(unit, image.data(), HOST_D64_SIZE, FALSE));
    HostScriptRequester(0);
    EXPECT_EQ(GetBlock(10, 0), nullptr);
    EXPECT_EQ(BlocksRead().size(), 10u);
}

TEST_F(Cache, RefreshForgetsTheDiskButNotTheErrorCount)
{
    for (UWORD autoScan : {1, 0}) {
        SCOPED_TRACE(autoScan);
        hs.autoScan = autoScan;
        ReadTS(1, 0);
        hs.blockState[600] = BLOCK_FAILED;
        hs.scanPos = 12;
        hs.ignoreAll = 1;
        hs.abortAll = 1;
        // Neither 0 nor 1, so the check below shows that the refresh set scanDone in both passes.
        hs.scanDone = 7;
        hs.softErrors = 5;
        HostDiskSetProtected(unit, TRUE);
        ClearLog();
        RefreshDiskState();
        for (LONG b = 0; b < HOST_D64_BLOCKS; b++)
            ASSERT_EQ(hs.blockState[b], BLOCK_UNREAD) << b;
        EXPECT_EQ(hs.scanPos, 357);
        EXPECT_EQ(hs.ignoreAll, 0);
        EXPECT_EQ(hs.abortAll, 0);
        EXPECT_EQ(hs.scanDone, autoScan ? 0 : 1);
        EXPECT_EQ(hs.softErrors, 5u);
        EXPECT_EQ(hs.changeCount, HostDiskChangeCount(unit));
        EXPECT_NE(hs.protectStatus, 0u);

        std::vector<struct HostDiskCommand> log = Log();
        // The order matters: the change number is fetched first because ETD_CLEAR already has to
        // carry the new count.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0].hdc_Command, TD_CHANGENUM);
        EXPECT_EQ(log[1].hdc_Command, ETD_CLEAR);
        EXPECT_EQ(log[1].hdc_Count, hs.changeCount);
        EXPECT_EQ(log[2].hdc_Command, TD_PROTSTATUS);
        EXPECT_EQ(log[3].hdc_Command, TD_GETGEOMETRY);
        HostDiskSetProtected(unit, FALSE);
        RefreshDiskState();
        EXPECT_EQ(hs.protectStatus, 0u);
    }
}

} // namespace
