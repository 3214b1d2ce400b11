/*
 * Checks how signal bits are kept, awaited, changed and allocated. The wait tests start a second
 * task and fix the order of events with a promise or by waiting until the task sleeps, then read
 * its results after it has ended. The remaining tests work on the bits of a single task.
 */
#include <future>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

TEST(Signals, SignalBeforeWaitIsKept)
{
    std::promise<void> signalled;
    ULONG got = 0;
    auto body = [&] {
        signalled.get_future().wait(); // the signal is in before Wait is called
        got = Wait(1UL << 24);
    };
    struct Task *task = StartBody(body);
    Signal(task, 1UL << 24);
    signalled.set_value();
    HostWaitEnded(task);
    EXPECT_EQ(got, 1UL << 24);
}

TEST(Signals, WaitBlocksUntilAnAwaitedSignalArrives)
{
    ULONG got = 0, left = 0;
    auto body = [&] {
        got = Wait(1UL << 20);
        left = SetSignal(0, 0);
    };
    struct Task *task = StartBody(body);
    ASSERT_TRUE(HostWaitQuiescent(task));
    Signal(task, 1UL << 21); // not awaited: the task sleeps on
    // Had bit 21 ended the Wait, the body would have run to its end and this would return false.
    ASSERT_TRUE(HostWaitQuiescent(task));
    EXPECT_FALSE(HostTaskEnded(task));
    Signal(task, 1UL << 20);
    HostWaitEnded(task);
    EXPECT_EQ(got, 1UL << 20);
    EXPECT_EQ(left, 1UL << 21); // Wait clears only what it returns
}

TEST(Signals, SetSignalReadsAndChangesOnlyTheGivenBits)
{
    struct Case {
        // The rule is after = (before & ~signalSet) | (newSignals & signalSet). In the fourth row
        // 0x0F0F0000 & 0x00030000 leaves 0x00030000, which joins 0x00F00000 to make 0x00F30000.
        ULONG before, newSignals, signalSet, after;
    };
    const Case cases[] = {
        {0x00F00000, 0, 0, 0x00F00000},                   // read only
        {0x00F00000, 0, 0x00100000, 0x00E00000},          // clear one
        {0x00F00000, 0x01000000, 0x01000000, 0x01F00000}, // set one
        {0x00F00000, 0x0F0F0000, 0x00030000, 0x00F30000}, // new bits outside the set are ignored
        {0x00F00000, 0x00A00000, 0xFFFFFFFF, 0x00A00000}, // replace all
    };
    RunAsTask([&] {
        for (const Case &c : cases) {
            // A full mask sets all 32 bits, so a row does not depend on what the one before left.
            SetSignal(c.before, 0xFFFFFFFF);
            EXPECT_EQ(SetSignal(c.newSignals, c.signalSet), c.before) << std::hex << c.newSignals << " " << c.signalSet;
            EXPECT_EQ(SetSignal(0, 0), c.after) << std::hex << c.newSignals << " " << c.signalSet;
        }
    });
}

TEST(Signals, AllocSignalGivesTheHighestFreeBitAndMinusOneWhenNoneIsLeft)
{
    RunAsTask([] {
        // A task has the 16 bits from 31 down to 16 for its own use; the lower ones are already
        // taken.
        for (LONG n = 31; n >= 16; n--)
            ASSERT_EQ(AllocSignal(-1), n);
        EXPECT_EQ(AllocSignal(-1), -1);
        // Must do nothing: had it released a bit above 20, the next AllocSignal would return that
        // one instead.
        FreeSignal(-1);
        FreeSignal(20);
        EXPECT_EQ(AllocSignal(-1), 20);
        EXPECT_EQ(AllocSignal(20), -1); // taken
    });
    // Signal bits belong to a task, so this new one starts with its upper 16 free again.
    RunAsTask([] {
        EXPECT_EQ(AllocSignal(SIGB_DOS), -1); // the system's
        Signal(FindTask(nullptr), 1UL << 25);
        EXPECT_EQ(AllocSignal(25), 25);
        EXPECT_EQ(SetSignal(0, 0) & (1UL << 25), 0UL); // a new signal starts cleared
        // The refused request for SIGB_DOS leaves no trace; bit 25 is the sole addition.
        EXPECT_EQ(FindTask(nullptr)->tc_SigAlloc, SYS_SIGALLOC | (1UL << 25));
    });
}

} // namespace
