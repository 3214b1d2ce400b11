/*
 * Checks how tasks are made, found, signalled and seen to end. A test typically starts a task that
 * sleeps, wakes it with Signal or PutMsg, and waits with HostWaitQuiescent or HostWaitEnded before
 * it reads what the task wrote into shared locals.
 */
#include <thread>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

TEST(Tasks, ForeignThreadBecomesAProcessWithItsOwnPort)
{
    struct Task *task = nullptr, *again = nullptr;
    // The host did not start this thread: the first FindTask gives it a task record, and the
    // second must return the same one. The record is still read after the join.
    std::thread([&] {
        task = FindTask(nullptr);
        again = FindTask(nullptr);
    }).join();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(again, task);
    EXPECT_EQ(task->tc_Node.ln_Type, NT_PROCESS);
    EXPECT_EQ(task->tc_SigAlloc, SYS_SIGALLOC | SIGF_DOS);
    auto *proc = reinterpret_cast<struct Process *>(task);
    EXPECT_EQ(proc->pr_MsgPort.mp_Flags & PF_ACTION, PA_SIGNAL);
    EXPECT_EQ(proc->pr_MsgPort.mp_SigBit, SIGB_DOS);
    EXPECT_EQ(proc->pr_MsgPort.mp_SigTask, task);
    EXPECT_TRUE(IsListEmpty(&proc->pr_MsgPort.mp_MsgList));
    EXPECT_EQ(proc->pr_WindowPtr, nullptr);
    EXPECT_TRUE(HostTaskEnded(task)); // its thread is gone
}

TEST(Tasks, ARecordThatIsNoTaskIsRefusedAfterRealOnesWereSignalled)
{
    UseDeathTestStyle();
    EXPECT_DEATH(
        {
            struct Task *me = FindTask(nullptr);
            Signal(me, 1UL << 20);
            SetSignal(0, 1UL << 20);
            struct Task lookalike = *me;
            Signal(&lookalike, 1UL << 20);
        },
        "is no task of the host");
}

TEST(Tasks, ProcessPortReceivesMessages)
{
    struct Message msg = {};
    struct Message *got = nullptr;
    auto body = [&] {
        struct Process *me = reinterpret_cast<struct Process *>(FindTask(nullptr));
        // WaitPort returns the first message but leaves it in the port; GetMsg takes it out.
        got = WaitPort(&me->pr_MsgPort);
        GetMsg(&me->pr_MsgPort);
    };
    struct Task *task = StartBody(body, true);
    ASSERT_TRUE(HostWaitQuiescent(task));
    PutMsg(&reinterpret_cast<struct Process *>(task)->pr_MsgPort, &msg);
    HostWaitEnded(task);
    EXPECT_EQ(got, &msg);
}

TEST(Tasks, FindTaskByNameFindsOnlyLiveTasks)
{
    ULONG go = 1UL << 16;
    // The task sleeps until `go` arrives, so it is surely alive during the lookups by name. The
    // callback captures nothing and therefore repeats the bit.
    struct Task *task = HostStartTask("named worker", FALSE, [](APTR) { Wait(1UL << 16); }, nullptr);
    EXPECT_EQ(task->tc_Node.ln_Type, NT_TASK);
    EXPECT_STREQ(task->tc_Node.ln_Name, "named worker");
    EXPECT_EQ(FindTask("named worker"), task);
    EXPECT_EQ(FindTask("no such task"), nullptr);
    Signal(task, go);
    HostWaitEnded(task);
    EXPECT_EQ(FindTask("named worker"), nullptr);
}

TEST(Tasks, QuiescentOnlyOnceTheTaskHasServedWhatWasPending)
{
    const ULONG work = 1UL << 18, stop = 1UL << 19;
    int served = 0;
    auto body = [&] {
        // If both bits arrive together, stop wins and that work is not counted.
        while ((Wait(work | stop) & stop) == 0)
            served++;
    };
    struct Task *task = StartBody(body);
    for (int round = 1; round <= 20; round++) {
        Signal(task, work);
        // Signals are bits and do not add up: without this wait, two rounds could merge into one
        // wakeup and `served` would fall behind.
        ASSERT_TRUE(HostWaitQuiescent(task));
        EXPECT_EQ(served, round); // read safely: the task is asleep again
        EXPECT_EQ(task->tc_State, TS_WAIT);
    }
    Signal(task, stop);
    EXPECT_FALSE(HostWaitQuiescent(task)); // ended
    EXPECT_TRUE(HostTaskEnded(task));
}

} // namespace
