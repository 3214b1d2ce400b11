// What the fault sweeps and the concurrent clients showed the handler must
// do, each case on its own, small enough to tell at once what broke.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <dos/dosextens.h>
#include <host/client.h>
#include <host/host.h>
#include <proto/dos.h>

#include "d64_image.h"
#include "handler_harness.h"
#include "handler_state.h"
#include "image_check.h"
#include "workload.h"

namespace {

class Regression : public ::testing::Test {
protected:
    void SetUp() override
    {
        handler = StartHandler();
        ASSERT_EQ(handler->hh_Res1, DOSTRUE);
        Quiesce(handler);
        w = std::make_unique<Workload>(handler, TestUnit());
        ASSERT_TRUE(w->InsertNew(0, "alpha"));
        w->Prepare(1, "beta");
    }

    // A file of `size` bytes, written and closed.
    void Put(const std::string &name, uint32_t size, uint32_t seed)
    {
        int h = -1;
        ASSERT_TRUE(w->Open(ACTION_FINDOUTPUT, name, &h)) << w->Divergence();
        ASSERT_TRUE(w->Write(h, size, seed) && w->Close(h)) << w->Divergence();
    }

    struct HostHandler *handler = nullptr;
    std::unique_ptr<Workload> w;
};

// A read-ahead read that fails once does not make the block failed for
// good: the client's read reads it again, and never gets what the cache
// held from the disk that was in the drive before.
TEST_F(Regression, ReadAheadFailureNeverServesAnotherDisksBytes)
{
    Put("f", 3000, 1);
    ASSERT_TRUE(w->Swap(1));
    Put("g", 3000, 2); // the same sectors on the other disk
    HostDiskFailBlock(TestUnit(), D64Image::BlockOf(17, 6), HOST_FAULT_READ, 1);
    ASSERT_TRUE(w->Swap(0)) << w->Divergence();
    int h = -1;
    ASSERT_TRUE(w->Open(ACTION_FINDINPUT, "f", &h)) << w->Divergence();
    EXPECT_TRUE(w->Read(h, 3000)) << w->Divergence();
}

// A new sector whose write fails is not linked from its predecessor on the
// disk, so the chain never runs on through what the sector held before
// (here the links of a deleted file).
TEST_F(Regression, FailedWriteOfANewSectorLeavesTheChainSound)
{
    Put("old", 2000, 1);
    ASSERT_TRUE(w->Delete("old") && w->WriteBack()) << w->Divergence();
    int h = -1;
    ASSERT_TRUE(w->Open(ACTION_FINDOUTPUT, "new", &h)) << w->Divergence(); // old's first sector again
    ASSERT_TRUE(w->Write(h, 254, 2)) << w->Divergence();
    HostDiskFailTransfer(TestUnit(), HOST_FAULT_WRITE, 1, 1); // the link goes out, the new sector fails
    EXPECT_FALSE(w->Write(h, 10, 3));
    EXPECT_TRUE(w->FailureReported()) << w->Divergence();
    ASSERT_EQ(w->Recover(true), "");
}

// A write-back whose BAM write fails is counted and tried again, so the
// disk does not keep the old BAM while the cache knows better.
TEST_F(Regression, FailedWriteBackIsTriedAgain)
{
    Put("f", 2000, 1);
    HostDiskFailBlock(TestUnit(), 357, HOST_FAULT_WRITE, 1);
    ASSERT_TRUE(w->WriteBack() && w->WriteBack());
    EXPECT_EQ(hs.softErrors, 1u);
    EXPECT_TRUE(w->CheckDisk()) << w->Divergence();
}

// A close that waits for its disk while a twin of the same name holds the
// volume, and the file renamed and grown meanwhile on its disk under another
// volume, with that close lost when the other volume went: when the disk
// takes the first volume over again, the close no longer recognises it and
// records nothing. The entry's count is the one the writes recorded as the
// chain grew, and the file's next close records the chain as it is.
TEST_F(Regression, OvertakenCloseLeavesTheLaterCountToTheNextClose)
{
    w->Prepare(1, "alpha", "TW");
    Put("keep", 600, 1);
    Put("other", 100, 2);
    int a = -1, held = -1, b = -1;
    ASSERT_TRUE(w->Open(ACTION_FINDINPUT, "other", &held)) << w->Divergence(); // keeps the first volume
    ASSERT_TRUE(w->Open(ACTION_FINDUPDATE, "keep", &a) && w->Seek(a, 0, OFFSET_END) && w->Write(a, 400, 3))
        << w->Divergence();
    ASSERT_TRUE(w->Swap(1) && w->Close(a)) << w->Divergence(); // waits for disk 0
    ASSERT_TRUE(w->Relabel("beta") && w->Swap(0)) << w->Divergence(); // disk 0 under a volume of its own
    ASSERT_TRUE(w->Rename("keep", "kept") && w->Open(ACTION_FINDUPDATE, "kept", &b) && w->Seek(b, 0, OFFSET_END) &&
                w->Write(b, 700, 4))
        << w->Divergence();
    ASSERT_TRUE(w->Inhibit(true) && w->Swap(1) && w->Close(b) && w->Inhibit(false)) << w->Divergence();
    ASSERT_TRUE(w->Relabel("alpha") && w->Swap(0) && w->WriteBack() && w->CheckDisk()) << w->Divergence();
    ASSERT_TRUE(w->Open(ACTION_FINDUPDATE, "kept", &b) && w->Seek(b, 0, OFFSET_END) && w->Write(b, 10, 5) &&
                w->Close(b) && w->WriteBack() && w->CheckDisk())
        << w->Divergence();
    EXPECT_TRUE(w->Close(held) && w->Finish()) << w->Divergence();
}

// A disk change signal that arrives while the handler still deals with the
// change before is not taken for a change of its own once the mount has seen
// the new disk: dismounting and mounting again would drop, with the
// cancelled write-back, whatever packets changed in between. Here the
// handler waits for the DOS list lock to dismount the removed disk, a packet
// served meanwhile puts up a requester, and the other disk goes in while it
// is up.
struct Gate {
    std::mutex lock;
    std::condition_variable change;
    bool asked = false, answer = false, release = false;
};

LONG HoldRequester(const struct HostRequest *, APTR user)
{
    Gate &g = *static_cast<Gate *>(user);
    std::unique_lock<std::mutex> guard(g.lock);
    g.asked = true;
    g.change.notify_all();
    g.change.wait(guard, [&] { return g.answer; });
    return 0;
}

VOID HoldDosList(APTR user)
{
    Gate &g = *static_cast<Gate *>(user);
    LockDosList(LDF_VOLUMES | LDF_READ);
    {
        std::unique_lock<std::mutex> guard(g.lock);
        g.asked = true;
        g.change.notify_all();
        g.change.wait(guard, [&] { return g.release; });
    }
    UnLockDosList(LDF_VOLUMES | LDF_READ);
}

TEST(RegressionLoop, ChangeSignalSeenByTheMountDoesNotRemount)
{
    struct HostDiskUnit *unit = TestUnit();
    D64Image alpha, beta;
    alpha.Format("alpha");
    alpha.AddFile("g", std::vector<uint8_t>(300, 7));
    beta.Format("beta");
    ASSERT_TRUE(HostDiskInsert(unit, alpha.Data().data(), HOST_D64_SIZE, FALSE));
    struct HostHandler *handler = StartHandler("DEVICE=tarnex-test.device UNIT=0 NOAUTOSCAN");
    ASSERT_EQ(handler->hh_Res1, DOSTRUE);
    Quiesce(handler);
    struct MsgPort *port = HandlerPort(handler);

    Gate dosList, requester;
    struct Task *holder = HostStartTask("holder", TRUE, HoldDosList, &dosList);
    {
        std::unique_lock<std::mutex> guard(dosList.lock);
        dosList.change.wait(guard, [&] { return dosList.asked; });
    }
    HostSetRequesterHook(HoldRequester, &requester);
    HostInputLogClear();
    HostDiskRemove(unit); // the handler now waits for the DOS list lock to dismount
    BSTR name = HostAllocBSTR("g");
    struct HostPacket *locate = HostSendPacket(port, ACTION_LOCATE_OBJECT, 0, SIPTR(name), SHARED_LOCK, 0);
    {
        std::unique_lock<std::mutex> guard(requester.lock);
        requester.change.wait(guard, [&] { return requester.asked; });
    }
    ASSERT_TRUE(HostDiskInsert(unit, beta.Data().data(), HOST_D64_SIZE, FALSE));
    {
        std::lock_guard<std::mutex> guard(requester.lock);
        requester.answer = true;
    }
    requester.change.notify_all();
    HostWaitPacket(locate);
    HostFreePacket(locate);
    HostFreeBSTR(name);
    {
        std::lock_guard<std::mutex> guard(dosList.lock);
        dosList.release = true;
    }
    dosList.change.notify_all();
    HostWaitEnded(holder);
    Quiesce(handler);
    HostSetRequesterHook(nullptr, nullptr);

    // One removal, one insertion.
    std::vector<UBYTE> events;
    for (ULONG i = 0; i < HostInputLogSize(); i++) {
        struct HostInputRecord r;
        HostInputLogEntry(i, &r);
        events.push_back(r.hir_Class);
    }
    EXPECT_EQ(events, (std::vector<UBYTE>{IECLASS_DISKREMOVED, IECLASS_DISKINSERTED}));
}

} // namespace
