// The event loop and the packet pass: every packet answered once, in order,
// through the handler's own port; the inhibit filter.
#include <gtest/gtest.h>

#include <vector>

#include <proto/dos.h>
#include <proto/exec.h>

#include "handler.h"
#include "handler_harness.h"
#include "handler_state.h"

namespace {

TEST(PacketPass, QueuedPacketsAnsweredInOrderThroughHandlerPort)
{
    struct HostHandler *h = StartHandler();
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);
    struct MsgPort *port = HandlerPort(h);

    // ACTION_DIE is not served: the handler has no shutdown.
    struct HostPacket *die = HostSendPacket(port, ACTION_DIE, 0, 0, 0, 0);
    struct HostPacket *nil = HostSendPacket(port, ACTION_NIL, 0, 0, 0, 0);
    HostWaitPacket(die);
    HostWaitPacket(nil);
    EXPECT_LT(die->hp_AnswerOrder, nil->hp_AnswerOrder);
    for (struct HostPacket *p : {die, nil}) {
        EXPECT_EQ(p->hp_Packet.sp_Pkt.dp_Res1, 0);
        EXPECT_EQ(p->hp_Packet.sp_Pkt.dp_Res2, ERROR_ACTION_NOT_KNOWN);
        EXPECT_EQ(p->hp_Packet.sp_Pkt.dp_Port, port);
        HostFreePacket(p);
    }

    // Still serving afterwards.
    Quiesce(h);
    SIPTR res2 = 0;
    EXPECT_EQ(HostDoPacket(port, 4711, 0, 0, 0, 0, &res2), 0);
    EXPECT_EQ(res2, ERROR_ACTION_NOT_KNOWN);
    EXPECT_FALSE(HostTaskEnded(&h->hh_Process->pr_Task));
}

TEST(PacketPass, InhibitedVolumeServesOnlyInhibitDiskInfoAndFormat)
{
    struct HostHandler *h = StartHandler();
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);
    hs.inhibited = 1; // the handler is blocked in Wait; the packet wakes it

    // Each refused with its own failure value: -1 for the packets whose
    // res1 counts bytes or a position.
    struct Case {
        LONG type;
        SIPTR res1;
    } cases[] = {
        {ACTION_INFO, 0}, {ACTION_LOCATE_OBJECT, 0}, {ACTION_FINDINPUT, 0}, {ACTION_DIE, 0},
        {ACTION_READ, -1}, {ACTION_WRITE, -1}, {ACTION_SEEK, -1}, {ACTION_SET_FILE_SIZE, -1},
    };
    for (const Case &c : cases) {
        SIPTR res2 = 0;
        EXPECT_EQ(HostDoPacket(HandlerPort(h), c.type, 0, 0, 0, 0, &res2), c.res1) << c.type;
        EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK) << c.type;
    }

    // The three that pass reach their operations.
    struct InfoData *info = HostAllocInfoData();
    SIPTR res2 = 0;
    EXPECT_EQ(HostDoPacket(HandlerPort(h), ACTION_DISK_INFO, (SIPTR)MKBADDR(info), 0, 0, 0, &res2), DOSTRUE);
    EXPECT_EQ(info->id_DiskType, ID_BUSY_DISK);
    HostFreeInfoData(info);
    // The drive is empty: the format's writes fail.
    EXPECT_EQ(HostDoPacket(HandlerPort(h), ACTION_FORMAT, 0, 0, 0, 0, &res2), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_DISK);
    EXPECT_EQ(HostDoPacket(HandlerPort(h), ACTION_INHIBIT, DOSFALSE, 0, 0, 0, &res2), DOSTRUE);
    Quiesce(h);
    EXPECT_EQ(hs.inhibited, 0);
}

} // namespace

namespace {

TEST(ChangeInterrupt, SignalsTheHandlerAtInsertAndRemove)
{
    struct HostHandler *h = StartHandler();
    ASSERT_EQ(h->hh_Res1, DOSTRUE);
    Quiesce(h);
    struct Task *task = &h->hh_Process->pr_Task;
    ASSERT_NE(hs.changeSigBit, -1);
    EXPECT_EQ(HostSignalCount(task, hs.changeSigBit), 0u);

    std::vector<UBYTE> disk(HOST_D64_SIZE, 0);
    ASSERT_TRUE(HostDiskInsert(TestUnit(), disk.data(), HOST_D64_SIZE, FALSE));
    Quiesce(h);
    EXPECT_EQ(HostSignalCount(task, hs.changeSigBit), 1u);
    HostDiskRemove(TestUnit());
    Quiesce(h);
    EXPECT_EQ(HostSignalCount(task, hs.changeSigBit), 2u);
    // The loop took both signals and waits again, still serving packets.
    SIPTR res2 = 0;
    HostDoPacket(HandlerPort(h), ACTION_NIL, 0, 0, 0, 0, &res2);
    EXPECT_EQ(res2, ERROR_ACTION_NOT_KNOWN);
}

} // namespace
