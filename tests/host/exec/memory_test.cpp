/*
 * Checks the host's memory calls: the counts per task and in total, the fill of new blocks,
 * overlapping copies, aborts on wrong frees, and failures injected into allocations and signals.
 * Tests that need exact counts run their body through RunAsTask and read them with Stats, so
 * nothing allocated earlier is mixed in. Fault rules and the junk fill are settings that outlast
 * the call that makes them, so a test has to leave them as it found them.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

class Memory : public ::testing::Test {
protected:
    // Done here and not at the end of a test, since a failed ASSERT leaves the body early and a
    // rule with count -1 would go on failing allocations in the tests after it.
    void TearDown() override { HostClearFaults(); }
};

// Null asks for the total of all tasks. A task that has ended can still be asked, which the first
// test depends on.
HostMemStats Stats(struct Task *task)
{
    HostMemStats s;
    HostMemGetStats(task, &s);
    return s;
}

TEST_F(Memory, BlocksAreCountedForTheTaskThatMadeThemAndInTotal)
{
    // Other code may hold blocks already, so the total is compared by its growth, not by its
    // value.
    HostMemStats totalBefore = Stats(nullptr);
    APTR a = nullptr, b = nullptr, c = nullptr;
    struct Task *maker = nullptr;
    RunAsTask([&] {
        maker = FindTask(nullptr);
        a = AllocMem(10, MEMF_ANY);
        b = AllocVec(20, MEMF_CLEAR);
        c = AllocMem(30, MEMF_PUBLIC);
        EXPECT_EQ(AllocMem(0, MEMF_ANY), nullptr); // neither a block nor a failure
        FreeMem(a, 10);
    });
    // Of 10 + 20 + 30 bytes the 10 are freed again, which leaves 2 blocks and 50 bytes.
    // hms_Allocations does not fall with a free and stays at 3.
    HostMemStats mine = Stats(maker);
    EXPECT_EQ(mine.hms_LiveBlocks, 2UL);
    EXPECT_EQ(mine.hms_LiveBytes, 50ULL);
    EXPECT_EQ(mine.hms_Allocations, 3UL);
    EXPECT_EQ(mine.hms_Failures, 0UL);
    HostMemStats total = Stats(nullptr);
    EXPECT_EQ(total.hms_LiveBlocks, totalBefore.hms_LiveBlocks + 2);
    EXPECT_EQ(total.hms_LiveBytes, totalBefore.hms_LiveBytes + 50);

    // Freed by another task, the blocks still leave their maker's count.
    FreeVec(b);
    FreeMem(c, 30);
    FreeVec(nullptr);
    EXPECT_EQ(Stats(maker).hms_LiveBlocks, 0UL);
    EXPECT_EQ(Stats(maker).hms_LiveBytes, 0ULL);
    EXPECT_EQ(Stats(nullptr).hms_LiveBlocks, totalBefore.hms_LiveBlocks);
}

TEST_F(Memory, ClearedOrFilledWithJunk)
{
    for (bool vec : {false, true}) {
        for (ULONG req : {MEMF_ANY, MEMF_PUBLIC | MEMF_CLEAR}) {
            auto *p = static_cast<UBYTE *>(vec ? AllocVec(100, req) : AllocMem(100, req));
            ASSERT_NE(p, nullptr);
            UBYTE expect = (req & MEMF_CLEAR) ? 0 : HOST_MEM_JUNK;
            std::vector<UBYTE> want(100, expect);
            EXPECT_EQ(std::memcmp(p, want.data(), 100), 0) << "vec " << vec << " req " << req;
            if (vec)
                FreeVec(p);
            else
                FreeMem(p, 100);
        }
    }
}

TEST_F(Memory, WithoutTheJunkFillOnlyClearedBlocksAreWritten)
{
    HostMemFillJunk(FALSE);
    const ULONG size = 1 << 20;
    auto *cleared = static_cast<UBYTE *>(AllocMem(size, MEMF_CLEAR));
    auto *left = static_cast<UBYTE *>(AllocMem(size, MEMF_ANY));
    // Switched back before the first ASSERT, which could otherwise leave the test with the fill
    // still off.
    HostMemFillJunk(TRUE);
    ASSERT_NE(cleared, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(std::count(cleared, cleared + size, 0), static_cast<long>(size));
    // The content of an unfilled block is unspecified, so this asks only that not every byte is
    // junk.
    EXPECT_NE(std::count(left, left + size, HOST_MEM_JUNK), static_cast<long>(size));
    FreeMem(cleared, size);
    FreeMem(left, size);
}

TEST_F(Memory, CopyMemMovesOverlappingBytes)
{
    char buf[] = "abcdefgh";
    // Source bytes 0 to 4 overlap target bytes 2 to 6. A plain forward copy would read bytes it
    // had just written and give "abababah".
    CopyMem(buf, buf + 2, 5);
    EXPECT_STREQ(buf, "ababcdeh");
    CopyMem(buf, buf, 8);
    EXPECT_STREQ(buf, "ababcdeh");
}

TEST_F(Memory, WrongFreesAbort)
{
    UseDeathTestStyle();
    struct Case {
        const char *what;
        std::function<void()> free;
        const char *message;
    };
    const Case cases[] = {
        {"wrong size", [] { FreeMem(AllocMem(16, MEMF_ANY), 15); }, "FreeMem of .* with size 15; it was allocated with 16"},
        {"AllocVec block to FreeMem", [] { FreeMem(AllocVec(16, MEMF_ANY), 16); }, "a block from AllocVec"},
        {"AllocMem block to FreeVec", [] { FreeVec(AllocMem(16, MEMF_ANY)); }, "a block from AllocMem"},
        {"unknown block", [] { static char x[4]; FreeMem(x, 4); }, "which is no allocated block"},
        {"freed twice", [] { APTR p = AllocVec(8, MEMF_ANY); FreeVec(p); FreeVec(p); }, "which is no allocated block"},
    };
    // The free runs only in the dying child, so the parent's counts stay untouched. The message is
    // a regular expression looked for in the child's error output.
    for (const Case &c : cases)
        EXPECT_DEATH(c.free(), c.message) << c.what;
}

TEST_F(Memory, InjectedFailuresFollowSizeSkipAndCount)
{
    struct Case {
        ULONG size;
        LONG skip, count;
        std::vector<ULONG> sizes;
        std::vector<bool> succeed;
    };
    // A size of 0 matches every request, and a count of -1 never runs out. In the second row the
    // call for 8 bytes does not match and uses up nothing: the first 100 passes as the skipped
    // one, the next two fail, and the last succeeds.
    const Case cases[] = {
        {0, 0, 1, {8, 8, 8}, {false, true, true}},
        {100, 1, 2, {100, 8, 100, 100, 100}, {true, true, false, false, true}},
        {0, 2, -1, {1, 2, 3, 4, 5}, {true, true, false, false, false}},
        {0, 0, 0, {1, 2}, {true, true}}, // a rule of no failures does nothing
    };
    for (const Case &c : cases) {
        RunAsTask([&] {
            HostClearFaults();
            HostFailAlloc(HOST_SCOPE_ANY, c.size, c.skip, c.count);
            ULONG failures = 0;
            for (size_t i = 0; i < c.sizes.size(); i++) {
                // Even calls use AllocMem and odd ones AllocVec, so a single rule has to count
                // both together.
                APTR p = (i % 2) ? AllocVec(c.sizes[i], MEMF_ANY) : AllocMem(c.sizes[i], MEMF_ANY);
                EXPECT_EQ(p != nullptr, c.succeed[i]) << "size " << c.size << " skip " << c.skip << " call " << i;
                failures += p == nullptr;
                if (p != nullptr && (i % 2))
                    FreeVec(p);
                else if (p != nullptr)
                    FreeMem(p, c.sizes[i]);
            }
            HostMemStats s = Stats(FindTask(nullptr));
            EXPECT_EQ(s.hms_Failures, failures);
            EXPECT_EQ(s.hms_LiveBlocks, 0UL);
        });
    }
}

TEST_F(Memory, HandlerScopeSparesOtherTasks)
{
    HostFailAlloc(HOST_SCOPE_HANDLERS, 0, 0, -1);
    HostFailSignal(HOST_SCOPE_HANDLERS, 0, -1);
    RunAsTask([] {
        APTR p = AllocMem(8, MEMF_ANY);
        EXPECT_NE(p, nullptr);
        FreeMem(p, 8);
        EXPECT_NE(AllocSignal(-1), -1);
    });
    RunAsTask(
        [] {
            EXPECT_EQ(AllocMem(8, MEMF_ANY), nullptr);
            EXPECT_EQ(AllocSignal(-1), -1);
        },
        true, true);
    HostClearFaults();
    // The same kind of task gets its signal once the rules are gone, so the refusal above came
    // from the rule and not from the handler mark.
    RunAsTask([] { EXPECT_NE(AllocSignal(-1), -1); }, true, true);
}

TEST_F(Memory, RefusedSignalMakesCreateMsgPortFailWithoutLeaking)
{
    RunAsTask([] {
        // Skips one signal and refuses one: the first port gets its signal, the second does not,
        // the third does again.
        HostFailSignal(HOST_SCOPE_ANY, 1, 1);
        struct MsgPort *first = CreateMsgPort();
        struct MsgPort *second = CreateMsgPort();
        struct MsgPort *third = CreateMsgPort();
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        DeleteMsgPort(first);
        DeleteMsgPort(third);
        // With both good ports deleted, a block still live could only be one that the failed call
        // did not give back.
        EXPECT_EQ(Stats(FindTask(nullptr)).hms_LiveBlocks, 0UL);
    });
}

} // namespace
