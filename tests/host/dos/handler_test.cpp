// Starting a handler as DOS does, and packets to it: a small handler written
// the way a real one is answers every packet on its own port.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <host/client.h>
#include <proto/dos.h>
#include <proto/exec.h>

namespace {

// What the handlers saw in their startup packet.
BSTR seenStartup;
// TakeStartup fills both before the handler answers, so a test may read them once HostStartHandler
// has returned.
BPTR seenNode;

// Sends a packet back to its sender, leaving in dp_Port the port for further packets.
void Answer(struct DosPacket *packet, struct MsgPort *own, SIPTR res1, SIPTR res2)
{
    // The sender's port must be saved first, because the next line overwrites it.
    struct MsgPort *to = packet->dp_Port;
    packet->dp_Port = own;
    packet->dp_Res1 = res1;
    packet->dp_Res2 = res2;
    // This comes last: once the message is sent, the packet belongs to the receiver, who may read
    // or free it at once.
    PutMsg(to, packet->dp_Link);
}

// The startup packet arrives on the process's own port, before the handler has made another. The
// packet is returned unanswered, and the caller must pass it to Answer, since the starter waits
// for the result.
struct DosPacket *TakeStartup(struct Process *me)
{
    WaitPort(&me->pr_MsgPort);
    struct Message *msg = GetMsg(&me->pr_MsgPort);
    auto *packet = reinterpret_cast<struct DosPacket *>(msg->mn_Node.ln_Name);
    seenStartup = static_cast<BSTR>(packet->dp_Arg2);
    seenNode = static_cast<BPTR>(packet->dp_Arg3);
    return packet;
}

// Answers each packet with res1 = twice its first argument, res2 = its type.
VOID DoublingHandler(VOID)
{
    auto *me = reinterpret_cast<struct Process *>(FindTask(nullptr));
    struct DosPacket *startup = TakeStartup(me);
    // Later packets come to this port and not to pr_MsgPort, which keeps them apart from other
    // messages to the process.
    struct MsgPort *port = CreateMsgPort();
    auto *node = static_cast<struct DeviceNode *>(BADDR(startup->dp_Arg3));
    // The port is published in the node before the startup is answered, so the starter finds it
    // there as soon as it runs again.
    node->dn_Task = port;
    startup->dp_Arg4 = reinterpret_cast<SIPTR>(port);
    Answer(startup, port, DOSTRUE, 0);
    for (;;) {
        WaitPort(port);
        struct Message *msg;
        // Several messages can arrive behind a single signal, so the port is emptied before the
        // next wait. An argument of 21 with type 1001 is answered with 42 and 1001.
        while ((msg = GetMsg(port)) != nullptr) {
            auto *packet = reinterpret_cast<struct DosPacket *>(msg->mn_Node.ln_Name);
            Answer(packet, port, packet->dp_Arg1 * 2, packet->dp_Type);
        }
    }
}

VOID RefusingHandler(VOID)
{
    auto *me = reinterpret_cast<struct Process *>(FindTask(nullptr));
    struct DosPacket *startup = TakeStartup(me);
    // The answer names the process's own port, as no other was made. Returning afterwards ends the
    // process.
    Answer(startup, &me->pr_MsgPort, DOSFALSE, ERROR_REQUIRED_ARG_MISSING);
}

// Written by PlainTaskDoPkt in its own task, and read after HostWaitEnded.
SIPTR plainTaskResult;
LONG plainTaskIoErr;

void PlainTaskDoPkt(APTR port)
{
    plainTaskResult = DoPkt(static_cast<struct MsgPort *>(port), 2001, 50, 0, 0, 0, 0);
    plainTaskIoErr = IoErr();
}

TEST(Handler, StartsAndAnswersQueuedPacketsInOrder)
{
    struct HostHandler *h = HostStartHandler(DoublingHandler, "DBL", "DEVICE=x UNIT=1");
    ASSERT_NE(h, nullptr);
    struct DeviceNode *node = h->hh_Node;
    EXPECT_EQ(h->hh_Res1, DOSTRUE);
    EXPECT_EQ(h->hh_Res2, 0);
    ASSERT_NE(node->dn_Task, nullptr);
    // The node must hold the port the handler created; the process port would mean that its
    // assignment to dn_Task was lost.
    EXPECT_NE(node->dn_Task, &h->hh_Process->pr_MsgPort);
    EXPECT_EQ(h->hh_ReplyPort, node->dn_Task);
    EXPECT_EQ(h->hh_Arg4, reinterpret_cast<SIPTR>(node->dn_Task));
    EXPECT_EQ(node->dn_Type, static_cast<ULONG>(DLT_DEVICE));
    EXPECT_TRUE(HostDosListContains(reinterpret_cast<struct DosList *>(node)));
    const auto *name = static_cast<const UBYTE *>(BADDR(node->dn_Name));
    // A BSTR has its length in byte 0, so the string is built from that count and does not depend
    // on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), name[0]), "DBL");
    EXPECT_EQ(seenStartup, h->hh_Startup);
    EXPECT_EQ(node->dn_Startup, h->hh_Startup);
    EXPECT_EQ(seenNode, MKBADDR(node));
    const auto *text = static_cast<const UBYTE *>(BADDR(h->hh_Startup));
    // "DEVICE=x" is 8 characters, the space 1 and "UNIT=1" 6, which makes 15.
    EXPECT_EQ(text[0], 15);
    EXPECT_STREQ(reinterpret_cast<const char *>(text + 1), "DEVICE=x UNIT=1");

    struct MsgPort *port = node->dn_Task;
    // Both packets are sent before either is waited for, so the answers can be checked for order.
    struct HostPacket *first = HostSendPacket(port, 1001, 21, 0, 0, 0);
    struct HostPacket *second = HostSendPacket(port, 1002, 5, 0, 0, 0);
    HostWaitPacket(second); // collects the first on the way
    ASSERT_TRUE(first->hp_Answered);
    ASSERT_TRUE(second->hp_Answered);
    EXPECT_EQ(second->hp_AnswerOrder, first->hp_AnswerOrder + 1);
    HostWaitPacket(first);
    // Answer put the handler's port where the sender's had been.
    for (struct HostPacket *p : {first, second})
        EXPECT_EQ(p->hp_Packet.sp_Pkt.dp_Port, port);
    EXPECT_EQ(first->hp_Packet.sp_Pkt.dp_Res1, 42);
    EXPECT_EQ(first->hp_Packet.sp_Pkt.dp_Res2, 1001);
    EXPECT_EQ(second->hp_Packet.sp_Pkt.dp_Res1, 10);
    EXPECT_EQ(second->hp_Packet.sp_Pkt.dp_Res2, 1002);
    HostFreePacket(first);
    HostFreePacket(second);

    SIPTR res2 = 0;
    // The same answer is fetched in two ways: HostDoPacket stores the second result through a
    // pointer, DoPkt leaves it in IoErr.
    EXPECT_EQ(HostDoPacket(port, 1003, 7, 0, 0, 0, &res2), 14);
    EXPECT_EQ(res2, 1003);
    EXPECT_EQ(DoPkt(port, 2000, 100, 0, 0, 0, 0), 200);
    EXPECT_EQ(IoErr(), 2000);
    // A plain task has no process port to receive the answer on, yet DoPkt has to work from it: 50
    // comes back as 100.
    struct Task *plain = HostStartTask("client", FALSE, PlainTaskDoPkt, port);
    HostWaitEnded(plain);
    EXPECT_EQ(plainTaskResult, 100);
    EXPECT_EQ(plainTaskIoErr, 2001);
    // DoublingHandler loops without end, so the test waits for it to sleep again, not for it to
    // end.
    EXPECT_TRUE(HostWaitQuiescent(&h->hh_Process->pr_Task));
}

TEST(Handler, AFailedStartIsReportedAndTheProcessEnds)
{
    struct HostHandler *h = HostStartHandler(RefusingHandler, "REF", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hh_Res1, DOSFALSE);
    EXPECT_EQ(h->hh_Res2, ERROR_REQUIRED_ARG_MISSING);
    EXPECT_EQ(h->hh_ReplyPort, &h->hh_Process->pr_MsgPort);
    EXPECT_EQ(h->hh_Startup, 0u);
    EXPECT_EQ(h->hh_Node->dn_Startup, 0u);
    // An earlier test may have left its startup string here, so zero shows that this handler
    // stored its own value.
    EXPECT_EQ(seenStartup, 0u);
    HostWaitEnded(&h->hh_Process->pr_Task);
    EXPECT_TRUE(HostTaskEnded(&h->hh_Process->pr_Task));
}

} // namespace
