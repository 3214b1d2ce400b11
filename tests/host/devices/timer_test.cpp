// timer.device on the manual clock: a request completes only when the clock
// passes its due time, in due order, and an aborted one never comes back.
#include <gtest/gtest.h>

#include <vector>

#include <devices/timer.h>
#include <host/host.h>
#include <proto/exec.h>

namespace {

// Every request opened here replies to the one port, so `mask` tells that some request has
// completed but not which one. Tests have to look at the request or the message for that.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = CreateMsgPort();
        ASSERT_NE(port, nullptr);
        mask = 1UL << port->mp_SigBit;
    }

    void TearDown() override
    {
        // Each request must be finished and no longer held by the timer by now, because its memory
        // is freed here. The port goes last, as the requests refer to it.
        for (timerequest *tr : requests) {
            CloseDevice(&tr->tr_node);
            DeleteIORequest(&tr->tr_node);
        }
        DeleteMsgPort(port);
    }

    // Each call gives a separate request, so several can be pending at once, and records it for
    // TearDown(). The checks are EXPECT because ASSERT needs a function returning void.
    timerequest *Open(ULONG unit = UNIT_VBLANK)
    {
        auto *tr = reinterpret_cast<timerequest *>(CreateIORequest(port, sizeof(timerequest)));
        EXPECT_NE(tr, nullptr);
        EXPECT_EQ(OpenDevice(TIMERNAME, unit, &tr->tr_node, 0), 0);
        requests.push_back(tr);
        return tr;
    }

    // Starts a delay counted from the clock's present time and returns without waiting.
    static void Send(timerequest *tr, ULONG secs, ULONG micros)
    {
        tr->tr_node.io_Command = TR_ADDREQUEST;
        tr->tr_time.tv_secs = secs;
        tr->tr_time.tv_micro = micros;
        SendIO(&tr->tr_node);
    }

    // With an empty mask SetSignal changes nothing and returns the task's current signals.
    bool Signalled() const { return (SetSignal(0, 0) & mask) != 0; }
    void ClearSignal() const { SetSignal(0, mask); }

    MsgPort *port = nullptr;
    ULONG mask = 0;
    std::vector<timerequest *> requests;
};

TEST_F(TimerTest, RequestCompletesOnlyWhenTheClockPassesIt)
{
    timerequest *tr = Open();
    HostClockAdvance(5, 0); // due times are relative to now, not to 0
    Send(tr, 1, 500000);
    EXPECT_EQ(CheckIO(&tr->tr_node), nullptr);
    EXPECT_EQ(HostTimerPending(), 1u);

    // Sent at 5 s, the request is due at 6.5 s. This brings the clock to 6.499999 s, one
    // microsecond short.
    HostClockAdvance(1, 499999);
    EXPECT_EQ(CheckIO(&tr->tr_node), nullptr);
    EXPECT_FALSE(Signalled());
    EXPECT_EQ(GetMsg(port), nullptr);

    // Reaching the due time exactly is enough to complete it.
    HostClockAdvance(0, 1);
    EXPECT_EQ(CheckIO(&tr->tr_node), &tr->tr_node);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(HostTimerPending(), 0u);
    // CheckIO only looks at the request, so its message is still on the port to be taken here.
    EXPECT_EQ(GetMsg(port), &tr->tr_node.io_Message);
    EXPECT_EQ(tr->tr_node.io_Error, 0);
}

TEST_F(TimerTest, RequestsCompleteInDueOrder)
{
    // Sent in this order; equal due times keep the order they were sent in.
    const struct {
        ULONG secs, micros;
    } delays[] = {{2, 0}, {1, 0}, {0, 500000}, {1, 0}, {3, 0}};
    std::vector<timerequest *> sent;
    for (const auto &d : delays) {
        sent.push_back(Open());
        Send(sent.back(), d.secs, d.micros);
    }

    // Empties the port in arrival order. The cast holds because the message is the first member of
    // the request.
    auto answered = [&] {
        std::vector<timerequest *> got;
        while (Message *m = GetMsg(port))
            got.push_back(reinterpret_cast<timerequest *>(m));
        return got;
    };
    HostClockAdvance(1, 0);
    // At 1 s the delays of 0.5 s and both of 1 s are over. Those of 2 s and 3 s stay pending.
    EXPECT_EQ(answered(), (std::vector<timerequest *>{sent[2], sent[1], sent[3]}));
    EXPECT_EQ(HostTimerPending(), 2u);
    // One step passes both remaining due times, and the replies still come in due order.
    HostClockAdvance(5, 0);
    EXPECT_EQ(answered(), (std::vector<timerequest *>{sent[0], sent[4]}));
}

TEST_F(TimerTest, AbortedRequestNeverCompletesAgain)
{
    timerequest *tr = Open();
    Send(tr, 1, 0);
    AbortIO(&tr->tr_node);
    // WaitIO also takes the reply off the port, so the GetMsg further down can only find a second
    // one.
    EXPECT_EQ(WaitIO(&tr->tr_node), IOERR_ABORTED);
    EXPECT_EQ(tr->tr_node.io_Error, IOERR_ABORTED);
    EXPECT_EQ(HostTimerPending(), 0u);

    // The reply to the abort may have left the port's signal set, which would hide whether a new
    // one arrives.
    ClearSignal();
    HostClockAdvance(10, 0);
    EXPECT_FALSE(Signalled());
    EXPECT_EQ(GetMsg(port), nullptr);
    EXPECT_EQ(CheckIO(&tr->tr_node), &tr->tr_node);

    // The request can be used again afterwards.
    Send(tr, 0, 10);
    HostClockAdvance(0, 10);
    EXPECT_EQ(WaitIO(&tr->tr_node), 0);
}

// DoIO of a request the timer holds returns only once the clock has passed it.
struct DoIOJob {
    MsgPort *port;
    timerequest *tr;
    BYTE result;
};

VOID DoIOTask(APTR data)
{
    auto *job = static_cast<DoIOJob *>(data);
    // The port is created in this task because its signal goes to the task that created it, and
    // DoIO waits here.
    job->port = CreateMsgPort();
    job->tr = reinterpret_cast<timerequest *>(CreateIORequest(job->port, sizeof(timerequest)));
    if (OpenDevice(TIMERNAME, UNIT_VBLANK, &job->tr->tr_node, 0) != 0)
        return;
    job->tr->tr_node.io_Command = TR_ADDREQUEST;
    job->tr->tr_time.tv_secs = 2;
    job->tr->tr_time.tv_micro = 0;
    job->result = DoIO(&job->tr->tr_node);
    CloseDevice(&job->tr->tr_node);
    DeleteIORequest(&job->tr->tr_node);
    DeleteMsgPort(job->port);
}

TEST_F(TimerTest, DoIOWaitsForTheClock)
{
    // The result starts at -100, so a task that returns before DoIO cannot pass for a success.
    DoIOJob job = {nullptr, nullptr, -100};
    Task *task = HostStartTask("doio", FALSE, DoIOTask, &job);
    // The request has to be pending before the clock moves. Sent after the advance to 2 s, it
    // would be due at 4 s and the task would never end.
    ASSERT_TRUE(HostWaitQuiescent(task)); // blocked in DoIO, not returned
    EXPECT_EQ(HostTimerPending(), 1u);
    HostClockAdvance(2, 0);
    // `job` lives on this stack and the task writes to it, so it is read only after the task has
    // ended.
    HostWaitEnded(task);
    EXPECT_EQ(job.result, 0);
}

TEST_F(TimerTest, ImmediateCommands)
{
    timerequest *tr = Open(UNIT_MICROHZ);
    tr->tr_node.io_Command = TR_ADDREQUEST;
    tr->tr_time.tv_secs = 0;
    tr->tr_time.tv_micro = 0;
    // A zero delay is already due, so DoIO returns without any advance of the clock.
    EXPECT_EQ(DoIO(&tr->tr_node), 0);
    EXPECT_EQ(HostTimerPending(), 0u);

    HostClockAdvance(3, 250);
    tr->tr_node.io_Command = TR_GETSYSTIME;
    EXPECT_EQ(DoIO(&tr->tr_node), 0);
    // The clock stood at 0 before the advance, so the system time equals what was added.
    EXPECT_EQ(tr->tr_time.tv_secs, 3u);
    EXPECT_EQ(tr->tr_time.tv_micro, 250u);

    tr->tr_node.io_Command = TR_SETSYSTIME;
    EXPECT_EQ(DoIO(&tr->tr_node), IOERR_NOCMD);
}

TEST_F(TimerTest, OnlyMicroHzAndVBlankOpen)
{
    const ULONG units[] = {UNIT_ECLOCK, UNIT_WAITUNTIL, UNIT_WAITECLOCK, 7};
    for (ULONG unit : units) {
        // A failed open leaves nothing to close, so the request is only deleted.
        IORequest *ior = CreateIORequest(port, sizeof(timerequest));
        EXPECT_NE(OpenDevice(TIMERNAME, unit, ior, 0), 0) << "unit " << unit;
        DeleteIORequest(ior);
    }
}

TEST_F(TimerTest, RealTimeClockCompletesRequestsByItself)
{
    timerequest *tr = Open();
    HostClockAdvance(5, 0);
    HostClockSetRealTime(TRUE);
    // HostClockNow counts microseconds, so the 5 s advanced above read as 5000000.
    UQUAD start = HostClockNow();
    EXPECT_GE(start, 5000000u); // the clock goes on from where it stood
    Send(tr, 0, 2000);
    EXPECT_EQ(WaitIO(&tr->tr_node), 0);
    // Only a lower bound can be checked, as real time runs on between the completion and this
    // call.
    EXPECT_GE(HostClockNow(), start + 2000);

    // Back to manual, it stands still again.
    HostClockSetRealTime(FALSE);
    UQUAD stopped = HostClockNow();
    EXPECT_GE(stopped, start + 2000);
    Send(tr, 0, 1);
    // Even a delay of one microsecond stays pending now, until the clock is advanced by hand.
    EXPECT_EQ(CheckIO(&tr->tr_node), nullptr);
    EXPECT_EQ(HostClockNow(), stopped);
    HostClockAdvance(0, 1);
    EXPECT_EQ(WaitIO(&tr->tr_node), 0);
}

} // namespace
