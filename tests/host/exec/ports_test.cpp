/*
 * Follows messages through ports: put, signalled, waited for, fetched and replied to. Most tests
 * play sender and receiver in one task; the sleeping test uses a second one and hands its port
 * over through a promise. Messages live on the stack and are linked into the port rather than
 * copied, so they are fetched again before they or the port go away. The port's flags decide
 * whether a put sets a signal, runs an interrupt or just queues.
 */
#include <future>

#include <gtest/gtest.h>

#include "exec_support.h"

namespace {

ULONG PortMask(struct MsgPort *port)
{
    // mp_SigBit is a bit number, while SetSignal works with masks: bit 20 becomes 0x00100000.
    return 1UL << port->mp_SigBit;
}

TEST(Ports, MessagesComeOutInTheOrderTheyWerePut)
{
    RunAsTask([] {
        struct MsgPort *port = CreateMsgPort();
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->mp_Node.ln_Type, NT_MSGPORT);
        EXPECT_EQ(port->mp_SigTask, FindTask(nullptr));
        struct Message m[3] = {};
        for (struct Message &msg : m)
            PutMsg(port, &msg);
        EXPECT_EQ(m[0].mn_Node.ln_Type, NT_MESSAGE);
        EXPECT_EQ(WaitPort(port), &m[0]); // taken out only by GetMsg
        // Three puts set just one signal bit, so a receiver has to call GetMsg until it returns
        // null, not once for each signal.
        for (struct Message &msg : m)
            EXPECT_EQ(GetMsg(port), &msg);
        EXPECT_EQ(GetMsg(port), nullptr);
        DeleteMsgPort(port);
    });
}

TEST(Ports, WaitPortSleepsUntilAnotherThreadPuts)
{
    std::promise<struct MsgPort *> made;
    struct Message msg = {};
    struct Message *got = nullptr;
    auto body = [&] {
        struct MsgPort *port = CreateMsgPort();
        made.set_value(port);
        got = WaitPort(port);
        // WaitPort leaves the message in the queue, so it must be taken out before the port is
        // deleted.
        GetMsg(port);
        DeleteMsgPort(port);
    };
    struct Task *task = StartBody(body);
    // Blocks until the task has made its port.
    struct MsgPort *port = made.get_future().get();
    ASSERT_TRUE(HostWaitQuiescent(task)); // asleep in WaitPort
    PutMsg(port, &msg);
    HostWaitEnded(task);
    EXPECT_EQ(got, &msg);
}

TEST(Ports, ActionDecidesWhetherThePortSignals)
{
    RunAsTask([] {
        for (UBYTE flags : {PA_SIGNAL, PA_IGNORE}) {
            struct MsgPort *port = CreateMsgPort();
            port->mp_Flags = flags;
            struct Message msg = {};
            PutMsg(port, &msg);
            // SetSignal returns the signals as they were before the change, so one call both reads
            // the port's bit and clears it.
            EXPECT_EQ(SetSignal(0, PortMask(port)) & PortMask(port), flags == PA_SIGNAL ? PortMask(port) : 0UL)
                << "flags " << int(flags);
            EXPECT_EQ(GetMsg(port), &msg); // queued either way
            DeleteMsgPort(port);
        }
    });
}

// SoftCode takes no arguments, so the port and the results pass through these globals.
struct MsgPort *softPort;
struct Message *softGot;
int softRuns;

VOID SoftCode(VOID)
{
    softRuns++;
    softGot = GetMsg(softPort);
}

TEST(Ports, SoftIntPortRunsItsInterrupt)
{
    softRuns = 0;
    RunAsTask([] {
        softPort = CreateMsgPort();
        struct Interrupt soft = {};
        soft.is_Node.ln_Type = NT_INTERRUPT;
        soft.is_Code = SoftCode;
        softPort->mp_Flags = PA_SOFTINT;
        softPort->mp_SoftInt = &soft;
        struct Message msg = {};
        PutMsg(softPort, &msg);
        // Checked with no wait in between: the interrupt must have run by the time PutMsg returns.
        EXPECT_EQ(softRuns, 1);
        EXPECT_EQ(softGot, &msg);
        DeleteMsgPort(softPort);
    });
}

TEST(Ports, ReplyGoesToTheReplyPortOrMarksTheMessageFree)
{
    RunAsTask([] {
        struct MsgPort *port = CreateMsgPort();
        struct MsgPort *replies = CreateMsgPort();
        struct Message msg = {};
        msg.mn_ReplyPort = replies;
        PutMsg(port, &msg);
        // The message has to leave the port first, since replying to a queued one aborts.
        ReplyMsg(GetMsg(port));
        EXPECT_EQ(msg.mn_Node.ln_Type, NT_REPLYMSG);
        EXPECT_EQ(SetSignal(0, 0) & PortMask(replies), PortMask(replies));
        EXPECT_EQ(GetMsg(replies), &msg);

        msg.mn_ReplyPort = nullptr;
        // With no reply port the message is marked free and queued nowhere.
        ReplyMsg(&msg);
        EXPECT_EQ(msg.mn_Node.ln_Type, NT_FREEMSG);
        EXPECT_EQ(GetMsg(replies), nullptr);
        DeleteMsgPort(replies);
        DeleteMsgPort(port);
    });
}

TEST(Ports, MessageStillQueuedCannotBeSentAgain)
{
    UseDeathTestStyle();
    struct MsgPort *port = CreateMsgPort();
    struct Message msg = {};
    msg.mn_ReplyPort = port;
    PutMsg(port, &msg);
    EXPECT_DEATH(PutMsg(port, &msg), "PutMsg of message .* still queued");
    EXPECT_DEATH(ReplyMsg(&msg), "ReplyMsg of message .* still queued");
    // Both aborts happened in child processes, so here the message is still queued exactly once.
    GetMsg(port);
    DeleteMsgPort(port);
}

} // namespace
