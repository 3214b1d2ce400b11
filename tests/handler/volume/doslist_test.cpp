// The DOS list lock taken without blocking: our packets are answered while
// another task holds it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <proto/dos.h>
#include <proto/exec.h>

#include "handler_harness.h"
#include "handler_state.h"
#include "volume.h"

namespace {

// The test's thread plays the handler: while another task holds the DOS
// list lock and waits for an answer from us, taking the lock must keep
// answering our packets.
TEST(AcquireDosList, AnswersOurPacketsWhileAnotherTaskHoldsTheLock)
{
    struct MsgPort *port = CreateMsgPort();
    ASSERT_NE(port, nullptr);
    hs.handlerPort = port;

    struct HostPacket *answered = nullptr;
    std::promise<void> locked;
    std::thread holder([&] {
        LockDosList(LDF_VOLUMES | LDF_WRITE);
        locked.set_value();
        struct HostPacket *p = HostSendPacket(port, ACTION_NIL, 0, 0, 0, 0);
        HostWaitPacket(p); // only answered if the handler serves while it waits
        answered = p;
        UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    });

    locked.get_future().wait();
    AcquireDosList();
    holder.join();
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->hp_Packet.sp_Pkt.dp_Res2, ERROR_ACTION_NOT_KNOWN);
    EXPECT_EQ(answered->hp_Packet.sp_Pkt.dp_Port, port);
    // And the lock is ours now: nobody else gets it until we let go.
    std::thread other([] { EXPECT_EQ(AttemptLockDosList(LDF_VOLUMES | LDF_WRITE), nullptr); });
    other.join();
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    HostFreePacket(answered);
}

} // namespace
