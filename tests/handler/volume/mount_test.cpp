// Volumes through the real handler: mounting the disk in the drive,
// dismounting it, keeping a removed volume while locks on it are held,
// taking it over when the disk comes back, retiring it with its last lock,
// and the DOS list and input events that go with each. Disks go in and out
// with the host's controls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <devices/inputevent.h>
#include <host/host.h>
#include <proto/dos.h>

#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

constexpr ULONG BAM_BLOCK_NO = 357; // 18/0
constexpr ULONG DIR_BLOCK_NO = 358; // 18/1

class Volumes : public Scenario {
protected:
    // A fresh disk named `name` holding "hello" (600 bytes) and "other".
    static D64Image Disk(const std::string &name)
    {
        D64Image disk = Formatted(name);
        disk.AddFile("hello", Bytes(600));
        disk.AddFile("other", Bytes(300, 9));
        return disk;
    }

    // The classes of the input events written so far.
    static std::vector<UBYTE> Events()
    {
        std::vector<UBYTE> classes;
        for (ULONG i = 0; i < HostInputLogSize(); i++) {
            struct HostInputRecord record = {};
            EXPECT_TRUE(HostInputLogEntry(i, &record));
            classes.push_back(record.hir_Class);
        }
        return classes;
    }

    // Every volume node in the DOS list.
    static std::vector<struct DosList *> VolumeNodes()
    {
        std::vector<struct DosList *> nodes;
        struct DosList *node = LockDosList(LDF_VOLUMES | LDF_READ);
        while ((node = NextDosEntry(node, LDF_VOLUMES)) != nullptr)
            nodes.push_back(node);
        UnLockDosList(LDF_VOLUMES | LDF_READ);
        return nodes;
    }

    static std::string NameOf(const struct DosList *node)
    {
        const UBYTE *b = static_cast<const UBYTE *>(BADDR(node->dol_Name));
        return std::string(reinterpret_cast<const char *>(b + 1), b[0]);
    }

    static std::string Listing(const struct VolumeRecord *volume)
    {
        return std::string(volume->vr_Listing, volume->vr_ListingLen);
    }

    static std::vector<struct VolumeRecord *> Retained()
    {
        std::vector<struct VolumeRecord *> records;
        for (auto *v = reinterpret_cast<struct VolumeRecord *>(hs.volumeList.mlh_Head); v->vr_Succ; v = v->vr_Succ)
            records.push_back(v);
        return records;
    }

    // Shared locks on the root and on a file of the mounted volume.
    void LockRootAnd(const char *name, BPTR *root, BPTR *file)
    {
        *root = Locate("");
        ASSERT_NE(*root, 0u) << res2;
        *file = Locate(name);
        ASSERT_NE(*file, 0u) << res2;
    }

    struct HostMemStats Memory() const { return HandlerMemory(handler); }

    void ExpectMemoryAt(const struct HostMemStats &level, const char *when) const
    {
        struct HostMemStats now = Memory();
        EXPECT_EQ(now.hms_LiveBlocks, level.hms_LiveBlocks) << when;
        EXPECT_EQ(now.hms_LiveBytes, level.hms_LiveBytes) << when;
    }

    void ExpectNoVolume(LONG diskPresent) const
    {
        EXPECT_EQ(hs.curVolume, nullptr);
        EXPECT_EQ(hs.curDosList, nullptr);
        EXPECT_EQ(hs.diskPresent, diskPresent);
    }

    // The mounted volume as DOS sees it: its node in the DOS list, served
    // by the handler, with no lock list of its own.
    void ExpectMounted(const std::string &name) const
    {
        ASSERT_NE(hs.curVolume, nullptr);
        struct DosList *node = hs.curDosList;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(hs.curVolume->vr_DosList, node);
        EXPECT_TRUE(HostDosListContains(node));
        EXPECT_EQ(node->dol_Type, DLT_VOLUME);
        EXPECT_EQ(node->dol_Task, HandlerPort(handler));
        EXPECT_EQ(node->dol_DiskType, 0x444F5300);
        EXPECT_EQ(node->dol_LockList, 0u);
        EXPECT_EQ(BADDR(node->dol_Name), hs.curVolume->vr_Name);
        EXPECT_EQ(NameOf(node), name);
        EXPECT_EQ(hs.diskPresent, 1);
    }
};

const std::vector<UBYTE> INSERTED = {IECLASS_DISKINSERTED};
const std::vector<UBYTE> REMOVED = {IECLASS_DISKREMOVED};

TEST_F(Volumes, EmptyDriveAtStartThenInsertedDiskIsMounted)
{
    StartEmpty();
    ExpectNoVolume(0);
    EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
    EXPECT_TRUE(VolumeNodes().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Locate(""), 0u);
    EXPECT_EQ(res2, ERROR_NO_DISK);

    struct Task *task = &handler->hh_Process->pr_Task;
    ULONG changes = HostSignalCount(task, hs.changeSigBit);
    // Sixteen characters: the most a disk name holds.
    Insert(Disk("Sixteen-Char-Nam"));
    EXPECT_EQ(HostSignalCount(task, hs.changeSigBit), changes + 1);
    ExpectMounted("Sixteen-Char-Nam");
    EXPECT_EQ(VolumeNodes(), std::vector<struct DosList *>{hs.curDosList});
    EXPECT_EQ(Retained(), std::vector<struct VolumeRecord *>{hs.curVolume});
    EXPECT_EQ(hs.readOnly, 0);
    EXPECT_EQ(Events(), INSERTED);

    const UBYTE *name = hs.curVolume->vr_Name;
    EXPECT_EQ(name[0], 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), 16), "Sixteen-Char-Nam");
    EXPECT_EQ(name[17], 0);
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
    EXPECT_NE(Listing(hs.curVolume).find("\"hello\""), std::string::npos);

    BPTR root = Locate("");
    EXPECT_NE(root, 0u) << res2;
    FreeLock(root);
}

// A disk that cannot be read gives no volume: packets tell it from an
// empty drive, and nothing is announced or asked.
TEST_F(Volumes, UnreadableBamOrDirectoryMountsNothing)
{
    StartEmpty();
    for (ULONG block : {BAM_BLOCK_NO, DIR_BLOCK_NO}) {
        SCOPED_TRACE(block);
        struct HostMemStats level = Memory();
        HostDiskFailBlock(unit, block, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
        Insert(Disk("Games"));
        ExpectNoVolume(1);
        EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
        EXPECT_TRUE(VolumeNodes().empty());
        EXPECT_TRUE(Events().empty());
        EXPECT_EQ(HostRequestCount(), 0u);
        EXPECT_EQ(Locate(""), 0u);
        EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
        ExpectMemoryAt(level, "after the failed mount");

        // The same disk, readable, mounts at the next change.
        HostDiskFailBlock(unit, block, HOST_FAULT_READ, 0);
        Remove();
        ExpectNoVolume(0);
        Insert(Disk("Games"));
        ExpectMounted("Games");
        Remove();
        HostInputLogClear();
    }
}

// readOnly is decided anew at every mount, from the protection and the
// BAM's DOS version byte.
TEST_F(Volumes, WriteProtectionOrForeignVersionMountsReadOnly)
{
    struct Case {
        UBYTE version;
        bool writeProtected;
        LONG readOnly;
    } cases[] = {
        {'A', false, 0}, {'B', false, 1}, {'A', true, 1}, {0x00, false, 1}, {'A', false, 0},
    };
    StartEmpty();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " protected " << c.writeProtected);
        D64Image disk = Disk("Games");
        disk.SetVersion(c.version);
        Insert(disk, c.writeProtected);
        ExpectMounted("Games");
        EXPECT_EQ(hs.readOnly, c.readOnly);
        struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "new");
        if (c.readOnly) {
            EXPECT_EQ(fh, nullptr);
            EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
        } else {
            ASSERT_NE(fh, nullptr) << res2;
            EXPECT_EQ(End(fh), DOSTRUE);
        }
        Remove();
    }
}

// No memory for the record or its node, or a DOS list that refuses the
// node: the disk stays unmounted and nothing stays allocated or listed.
TEST_F(Volumes, FailedVolumeCreationLeavesNothingBehind)
{
    enum Fault { RECORD, NODE, ADD_DOS_ENTRY };
    StartEmpty();
    for (Fault fault : {RECORD, NODE, ADD_DOS_ENTRY}) {
        SCOPED_TRACE(fault);
        struct HostMemStats level = Memory();
        if (fault == RECORD)
            HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct VolumeRecord), 0, 1);
        else if (fault == NODE)
            HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct DosList), 0, 1);
        else
            HostFailAddDosEntry(1);
        Insert(Disk("Games"));
        if (fault != ADD_DOS_ENTRY) {
            EXPECT_EQ(Memory().hms_Failures, level.hms_Failures + 1) << "the fault was not met";
        }
        ExpectNoVolume(1);
        EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
        EXPECT_TRUE(VolumeNodes().empty());
        EXPECT_TRUE(Events().empty());
        EXPECT_EQ(Locate(""), 0u);
        EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
        ExpectMemoryAt(level, "after the failed mount");
        HostClearFaults();
        HostFailAddDosEntry(0);
        Remove();
    }
    Insert(Disk("Games"));
    ExpectMounted("Games");
}

TEST_F(Volumes, RemovalWithoutLocksFreesRecordAndNode)
{
    StartEmpty();
    struct HostMemStats level = Memory();
    Insert(Disk("Games"));
    struct DosList *node = hs.curDosList;
    ASSERT_NE(node, nullptr);
    HostInputLogClear();

    Remove();
    ExpectNoVolume(0);
    EXPECT_FALSE(HostDosListContains(node));
    EXPECT_TRUE(VolumeNodes().empty());
    EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
    EXPECT_EQ(Events(), REMOVED);
    ExpectMemoryAt(level, "after the removal");

    // Back again with other files: a new volume with a listing of them.
    D64Image again = Formatted("Games");
    again.AddFile("fresh", Bytes(10));
    Insert(again);
    ExpectMounted("Games");
    EXPECT_NE(Listing(hs.curVolume).find("\"fresh\""), std::string::npos);
    EXPECT_EQ(Listing(hs.curVolume).find("\"hello\""), std::string::npos);
}

// A removed disk with a file open stays known to DOS; when it comes back,
// under its own name or one that differs only in letter case, it takes its
// volume over and the file reads on.
TEST_F(Volumes, RemovalWithLocksRetainsTheVolumeUntilTheDiskReturns)
{
    StartEmpty();
    for (const char *returning : {"Games", "gAMES"}) {
        SCOPED_TRACE(returning);
        Insert(Disk("Games"));
        struct VolumeRecord *volume = hs.curVolume;
        struct DosList *node = hs.curDosList;
        struct FileHandle *fh = Open(ACTION_FINDINPUT, "hello");
        ASSERT_NE(fh, nullptr) << res2;
        std::vector<uint8_t> head(100);
        ASSERT_EQ(Read(fh, head.data(), 100), 100);
        BPTR root = Locate("");
        ASSERT_NE(root, 0u);
        HostInputLogClear();

        Remove();
        ExpectNoVolume(0);
        EXPECT_TRUE(HostDosListContains(node));
        EXPECT_EQ(node->dol_Task, nullptr);
        // The newest lock heads the chain, which the node now shows.
        EXPECT_EQ(volume->vr_LockList, reinterpret_cast<IPTR>(BADDR(root)));
        EXPECT_EQ(node->dol_LockList, volume->vr_LockList);
        EXPECT_EQ(Retained(), std::vector<struct VolumeRecord *>{volume});
        EXPECT_EQ(Events(), REMOVED);
        EXPECT_EQ(Read(fh, head.data(), 100), -1);
        EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

        D64Image back = Disk(returning);
        back.AddFile("extra", Bytes(20));
        Insert(back);
        EXPECT_EQ(hs.curVolume, volume);
        ExpectMounted("Games"); // the name as first stored
        EXPECT_EQ(VolumeNodes(), std::vector<struct DosList *>{node});
        EXPECT_EQ(volume->vr_LockList, reinterpret_cast<IPTR>(BADDR(root)));
        EXPECT_NE(Listing(volume).find("\"extra\""), std::string::npos) << "the listing is of the disk now in the drive";
        std::vector<uint8_t> expected = Bytes(600);
        expected.erase(expected.begin(), expected.begin() + 100);
        EXPECT_EQ(ReadRest(fh), expected);
        EXPECT_EQ(Events(), (std::vector<UBYTE>{IECLASS_DISKREMOVED, IECLASS_DISKINSERTED}));
        EXPECT_EQ(End(fh), DOSTRUE);
        FreeLock(root);
        ExpectMounted("Games");
        Remove();
        EXPECT_FALSE(HostDosListContains(node));
        HostInputLogClear();
    }
}

// While volume A is retained, disk B gets a volume of its own, and A's
// locks are refused until A is back.
TEST_F(Volumes, OtherDiskWhileRetainedGetsItsOwnNode)
{
    Start(Disk("Games"));
    struct DosList *nodeA = hs.curDosList;
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "hello");
    ASSERT_NE(fh, nullptr);
    BPTR root = 0, file = 0;
    ASSERT_NO_FATAL_FAILURE(LockRootAnd("other", &root, &file));
    Remove();

    Insert(Disk("Tools"));
    ExpectMounted("Tools");
    struct DosList *nodeB = hs.curDosList;
    EXPECT_NE(nodeB, nodeA);
    EXPECT_EQ(VolumeNodes(), (std::vector<struct DosList *>{nodeB, nodeA}));
    EXPECT_EQ(nodeA->dol_Task, nullptr);
    EXPECT_EQ(NameOf(nodeA), "Games");

    std::vector<uint8_t> buffer(10);
    EXPECT_EQ(Read(fh, buffer.data(), 10), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Do(ACTION_PARENT, static_cast<SIPTR>(file)), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Locate("hello", SHARED_LOCK, root), 0u);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    // The volume is checked before the kind of object.
    EXPECT_EQ(Locate("hello", SHARED_LOCK, file), 0u);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

    // B had no locks and goes; A comes back and its locks work again.
    Remove();
    EXPECT_FALSE(HostDosListContains(nodeB));
    Insert(Disk("Games"));
    EXPECT_EQ(hs.curDosList, nodeA);
    BPTR found = Locate("hello", SHARED_LOCK, root);
    EXPECT_NE(found, 0u) << res2;
    FreeLock(found);
    BPTR parent = static_cast<BPTR>(Do(ACTION_PARENT, static_cast<SIPTR>(file)));
    EXPECT_NE(parent, 0u) << res2;
    FreeLock(parent);
    EXPECT_EQ(Read(fh, buffer.data(), 10), 10);
    EXPECT_EQ(buffer, Bytes(10));
}

// Disks of one name, as every disk the handler formats gets the same ID:
// another such disk takes the volume over, but a file open on the first
// writes nothing on it, and goes on when its own disk is back.
enum class Twin { OtherId, FileMissing, OtherChain };

class SameName : public Volumes, public ::testing::WithParamInterface<Twin> {
protected:
    static D64Image TwinOf(Twin twin)
    {
        D64Image disk;
        switch (twin) {
        case Twin::OtherId:
            disk = Disk("Work");
            disk.SetDiskId({'Z', 'Z'});
            break;
        case Twin::FileMissing:
            disk = Formatted("Work");
            disk.AddFile("other", Bytes(5000, 3)); // over the first disk's file
            break;
        case Twin::OtherChain:
            disk = Formatted("Work");
            disk.AddFile("hello", Bytes(600, 4), 0x82, {{1, 0}, {5, 0}, {5, 1}});
            break;
        }
        return disk;
    }
};

TEST_P(SameName, FileOpenOnOneDiskWritesNothingOnTheOther)
{
    Start(Disk("Work"));
    ASSERT_EQ(OnDisk().Find("hello").first, (D64Image::Ts{1, 0}));
    struct VolumeRecord *volume = hs.curVolume;
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "hello");
    ASSERT_NE(fh, nullptr) << res2;
    ASSERT_EQ(Seek(fh, 300, OFFSET_BEGINNING), 0);
    ASSERT_EQ(Write(fh, Bytes(1000, 6)), 1000); // grows the chain to 6 sectors
    const std::vector<uint8_t> left = DiskBytes(); // its BAM does not have them yet
    Remove();

    Insert(TwinOf(GetParam()));
    EXPECT_EQ(hs.curVolume, volume) << "the name takes the volume over";
    const std::vector<uint8_t> twin = DiskBytes();
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(Write(fh, Bytes(100, 7)), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Read(fh, buffer.data(), 100), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    WriteBack();
    EXPECT_EQ(DiskBytes(), twin) << "nothing written, no sector of the file marked";
    Remove();

    Insert(D64Image::FromBytes(left));
    EXPECT_EQ(Write(fh, Bytes(100, 7)), 100);
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    D64Image disk = OnDisk();
    std::vector<uint8_t> expected = Bytes(600);
    std::vector<uint8_t> first = Bytes(1000, 6), second = Bytes(100, 7);
    expected.resize(300);
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(disk.ReadFile("hello"), expected);
    EXPECT_EQ(disk.Find("hello").blocks, 6);
    for (const D64Image::Ts &ts : disk.ReadChain({1, 0}).sectors)
        EXPECT_FALSE(disk.IsFree(ts.track, ts.sector)) << int(ts.track) << "/" << int(ts.sector);
}

// A close while the other disk is in is answered and changes nothing on it;
// what it records reaches its own disk when that comes back to the volume.
TEST_P(SameName, CloseOnTheOtherDiskWaitsForItsOwn)
{
    Start(Disk("Work"));
    BPTR root = Locate(""); // keeps the volume while the disks change
    ASSERT_NE(root, 0u);
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "hello");
    ASSERT_NE(fh, nullptr) << res2;
    ASSERT_EQ(Seek(fh, 0, OFFSET_END), 0);
    ASSERT_EQ(Write(fh, Bytes(400, 6)), 400);
    WriteBack();
    const std::vector<uint8_t> left = DiskBytes();
    Remove();

    Insert(TwinOf(GetParam()));
    const std::vector<uint8_t> twin = DiskBytes();
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_EQ(DiskBytes(), twin);
    Remove();

    Insert(D64Image::FromBytes(left));
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.Find("hello").blocks, 4);
    EXPECT_EQ(disk.ReadFile("hello").size(), 1000u);
    FreeLock(root);
}

std::string TwinName(const ::testing::TestParamInfo<Twin> &info)
{
    switch (info.param) {
    case Twin::OtherId: return "OtherId";
    case Twin::FileMissing: return "FileMissing";
    default: return "OtherChain";
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, SameName, ::testing::Values(Twin::OtherId, Twin::FileMissing, Twin::OtherChain),
                         TwinName);

// A retained volume goes when its last lock does, whatever is mounted
// meanwhile; the mounted volume stays whatever its locks do.
TEST_F(Volumes, LastLockOfRetainedVolumeRetiresIt)
{
    Start(Disk("Games"));
    struct HostMemStats level = Memory();
    struct DosList *nodeA = hs.curDosList;
    BPTR root = 0, file = 0;
    ASSERT_NO_FATAL_FAILURE(LockRootAnd("hello", &root, &file));
    Remove();
    Insert(Disk("Tools"));
    struct VolumeRecord *volumeB = hs.curVolume;
    struct DosList *nodeB = hs.curDosList;
    HostInputLogClear();

    FreeLock(file);
    EXPECT_TRUE(HostDosListContains(nodeA));
    EXPECT_TRUE(Events().empty());

    FreeLock(root);
    EXPECT_FALSE(HostDosListContains(nodeA));
    EXPECT_EQ(Events(), REMOVED);
    EXPECT_EQ(hs.curVolume, volumeB);
    EXPECT_EQ(hs.curDosList, nodeB);
    EXPECT_EQ(VolumeNodes(), std::vector<struct DosList *>{nodeB});
    EXPECT_EQ(Retained(), std::vector<struct VolumeRecord *>{volumeB});
    ExpectMemoryAt(level, "with B in A's place");

    // Released twice: found nowhere, nothing changes.
    FreeLock(root);
    EXPECT_EQ(Events(), REMOVED);
    ExpectMounted("Tools");
    ExpectMemoryAt(level, "after the second release");

    // The last lock of the mounted volume keeps it.
    BPTR lock = Locate("other");
    ASSERT_NE(lock, 0u);
    FreeLock(lock);
    ExpectMounted("Tools");
    EXPECT_EQ(Events(), REMOVED);
}

// A drive whose disks are changed all day does not grow: every volume that
// leaves the DOS list, by removal or by retirement, gives back its record
// and node.
TEST_F(Volumes, MemoryReturnsToItsLevelAfterManyDiskChanges)
{
    StartEmpty();
    struct HostMemStats level = Memory();
    const int rounds = 24;
    ULONG events = 0;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        Insert(Disk(round % 2 ? "Games" : "Tools"));
        ASSERT_NE(hs.curVolume, nullptr);
        BPTR lock = 0;
        if (round % 4 == 1) {
            // Retained, then retired while the drive is empty.
            lock = Locate("hello");
            ASSERT_NE(lock, 0u);
        }
        Remove();
        if (lock)
            FreeLock(lock);
        events += lock ? 3 : 2;
        ExpectMemoryAt(level, "with the drive empty");
    }
    EXPECT_EQ(HostInputLogSize(), events);
}

// --- Packets answered while the DOS list is held by another task ---------
//
// The test thread holds the DOS list lock; the handler, needing it, keeps
// serving its packets meanwhile, and those packets may change the very
// volume it is waiting to change.

class WhileWaiting : public Volumes {
protected:
    void Hold() { LockDosList(LDF_VOLUMES | LDF_WRITE); }
    void Release() { UnLockDosList(LDF_VOLUMES | LDF_WRITE); }

    struct HostPacket *Send(LONG type, SIPTR arg1 = 0, SIPTR arg2 = 0, SIPTR arg3 = 0)
    {
        return HostSendPacket(HandlerPort(handler), type, arg1, arg2, arg3, 0);
    }

    // Until the handler has gone as far as `reached` shows. It cannot get
    // past the DOS list lock we hold, so this always ends.
    template <class Reached>
    static void Until(Reached reached)
    {
        while (!reached())
            std::this_thread::yield();
    }
};

// The release of a retained volume's last lock waits to retire it; an
// inhibition begun and ended meanwhile mounts the disk in the drive, which
// takes that very volume over. It stays, mounted.
TEST_F(WhileWaiting, RetirementGivesWayToATakeOver)
{
    Start(Disk("Games"));
    struct HostMemStats level = Memory();
    struct VolumeRecord *volume = hs.curVolume;
    struct DosList *node = hs.curDosList;
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    Remove();
    // The disk comes back but its BAM cannot be read, so the volume stays
    // retained; then the fault clears, unseen by the handler.
    HostDiskFailBlock(unit, BAM_BLOCK_NO, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    Insert(Disk("Games"));
    ASSERT_EQ(hs.curVolume, nullptr);
    ASSERT_EQ(node->dol_Task, nullptr);
    HostDiskFailBlock(unit, BAM_BLOCK_NO, HOST_FAULT_READ, 0);
    HostInputLogClear();

    Hold();
    struct HostPacket *free = Send(ACTION_FREE_LOCK, static_cast<SIPTR>(root));
    struct HostPacket *inhibit = Send(ACTION_INHIBIT, DOSTRUE);
    HostWaitPacket(inhibit); // served inside the release's wait
    struct HostPacket *end = Send(ACTION_INHIBIT, DOSFALSE);
    // Answered while we hold the lock: the end of the inhibition is under
    // way and waits for the lock itself.
    struct HostPacket *probe = Send(ACTION_NIL);
    HostWaitPacket(probe);
    Release();
    HostWaitPacket(end);
    HostWaitPacket(free);
    Settle();
    EXPECT_LT(end->hp_AnswerOrder, free->hp_AnswerOrder);
    EXPECT_EQ(inhibit->hp_Packet.sp_Pkt.dp_Res1, DOSTRUE);
    EXPECT_EQ(end->hp_Packet.sp_Pkt.dp_Res1, DOSTRUE);
    EXPECT_EQ(free->hp_Packet.sp_Pkt.dp_Res1, DOSTRUE);
    for (struct HostPacket *p : {free, inhibit, end, probe})
        HostFreePacket(p);

    EXPECT_EQ(hs.inhibited, 0);
    ASSERT_EQ(hs.curVolume, volume);
    ExpectMounted("Games");
    EXPECT_EQ(hs.curDosList, node);
    EXPECT_EQ(volume->vr_LockList, 0u);
    EXPECT_EQ(Events(), INSERTED);
    ExpectMemoryAt(level, "mounted again, without locks");

    Remove();
    EXPECT_FALSE(HostDosListContains(node));
    EXPECT_EQ(Events(), (std::vector<UBYTE>{IECLASS_DISKINSERTED, IECLASS_DISKREMOVED}));
}

// The disk of a retained volume comes back; while the mount waits to take
// the volume over, its last lock is released and retires it. The mount
// makes a volume anew.
TEST_F(WhileWaiting, TakeOverGivesWayToARetirement)
{
    Start(Disk("Games"));
    struct HostMemStats level = Memory();
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    Remove();
    HostInputLogClear();
    HostDiskLogClear(unit);

    Hold();
    ASSERT_TRUE(HostDiskInsert(unit, Disk("Games").Data().data(), HOST_D64_SIZE, FALSE));
    // The mount has begun once it asks the drive; from there on nothing
    // answers packets before its wait for the lock.
    Until([&] { return HostDiskLogSize(unit) > 0; });
    struct HostPacket *free = Send(ACTION_FREE_LOCK, static_cast<SIPTR>(root));
    // Answered while we hold the lock: the release is under way inside the
    // mount's wait, and waits itself to retire the volume.
    struct HostPacket *probe = Send(ACTION_NIL);
    HostWaitPacket(probe);
    Release();
    HostWaitPacket(free);
    Settle();
    EXPECT_EQ(free->hp_Packet.sp_Pkt.dp_Res1, DOSTRUE);
    HostFreePacket(free);
    HostFreePacket(probe);

    ExpectMounted("Games");
    EXPECT_EQ(VolumeNodes(), std::vector<struct DosList *>{hs.curDosList});
    EXPECT_EQ(Retained(), std::vector<struct VolumeRecord *>{hs.curVolume});
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
    EXPECT_EQ(Events(), (std::vector<UBYTE>{IECLASS_DISKREMOVED, IECLASS_DISKINSERTED}));
    ExpectMemoryAt(level, "mounted anew, without locks");
}

// The disk is removed while a write-back is due; the dismount waits for the
// lock, and a packet served meanwhile makes or drops a lock on the volume.
// The dismount goes by the locks there are once it has the lock.
TEST_F(WhileWaiting, DismountGoesByTheLocksAtTheEnd)
{
    StartEmpty();
    struct HostMemStats level = Memory();
    for (bool makeLock : {true, false}) {
        SCOPED_TRACE(makeLock ? "a lock made meanwhile" : "the last lock dropped meanwhile");
        Insert(Disk("Games"));
        struct VolumeRecord *volume = hs.curVolume;
        struct DosList *node = hs.curDosList;
        BPTR held = makeLock ? 0 : Locate("");
        PutFile("new", Bytes(10));
        ASSERT_EQ(HostTimerPending(), 1u);
        HostInputLogClear();

        Hold();
        HostDiskRemove(unit);
        // The handler has taken the change once it cancels the write-back;
        // it answers no packet before its wait for the lock.
        Until([] { return HostTimerPending() == 0; });
        struct HostPacket *p = makeLock ? Send(ACTION_LOCATE_OBJECT, 0, 0, SHARED_LOCK)
                                        : Send(ACTION_FREE_LOCK, static_cast<SIPTR>(held));
        HostWaitPacket(p);
        Release();
        Settle();
        ASSERT_NE(p->hp_Packet.sp_Pkt.dp_Res1, 0) << p->hp_Packet.sp_Pkt.dp_Res2;
        BPTR made = makeLock ? static_cast<BPTR>(p->hp_Packet.sp_Pkt.dp_Res1) : 0;
        HostFreePacket(p);

        ExpectNoVolume(0);
        EXPECT_EQ(Events(), REMOVED);
        if (makeLock) {
            ASSERT_TRUE(HostDosListContains(node));
            EXPECT_EQ(node->dol_Task, nullptr);
            EXPECT_EQ(node->dol_LockList, reinterpret_cast<IPTR>(BADDR(made)));
            EXPECT_EQ(Retained(), std::vector<struct VolumeRecord *>{volume});
            FreeLock(made);
            EXPECT_EQ(Events(), (std::vector<UBYTE>{IECLASS_DISKREMOVED, IECLASS_DISKREMOVED}));
        }
        EXPECT_FALSE(HostDosListContains(node));
        EXPECT_TRUE(IsMinListEmpty(&hs.volumeList));
        ExpectMemoryAt(level, "with the drive empty");
        HostInputLogClear();
    }
}

} // namespace

namespace {

// A relabel waits for the DOS list lock; an inhibit served meanwhile takes
// the volume away. The relabel must notice and change nothing.
TEST_F(WhileWaiting, RelabelGivesWayToAnInhibit)
{
    Start(Disk("Games"));
    BSTR name = HostAllocBSTR("work");
    Hold();
    struct HostPacket *relabel = Send(ACTION_RENAME_DISK, static_cast<SIPTR>(name));
    struct HostPacket *inhibit = Send(ACTION_INHIBIT, DOSTRUE);
    struct HostPacket *probe = Send(ACTION_NIL);
    HostWaitPacket(probe);
    Release();
    HostWaitPacket(inhibit);
    HostWaitPacket(relabel);
    Settle();
    EXPECT_EQ(inhibit->hp_Packet.sp_Pkt.dp_Res1, DOSTRUE);
    EXPECT_EQ(relabel->hp_Packet.sp_Pkt.dp_Res1, DOSFALSE);
    EXPECT_EQ(relabel->hp_Packet.sp_Pkt.dp_Res2, ERROR_NO_DISK);
    for (struct HostPacket *p : {relabel, inhibit, probe})
        HostFreePacket(p);
    HostFreeBSTR(name);

    EXPECT_EQ(Do(ACTION_INHIBIT, DOSFALSE), DOSTRUE);
    ExpectMounted("Games");
    WriteBack();
    EXPECT_EQ(D64Image::Trimmed(OnDisk().Bam().subspan(144, 16)), D64Image::HostName("Games"));
}

} // namespace
