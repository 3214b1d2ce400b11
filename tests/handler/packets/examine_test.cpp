// Examining objects, scanning the directory, duplicating and comparing locks
// and asking about the disk, all through packets to the real handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <host/client.h>
#include <host/host.h>

#include "constants.h"
#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

// What the client left in its records; fields the handler must not write
// still read this afterwards.
constexpr LONG kJunk = 0x5A5A5A5A;

struct FileLock *L(SIPTR lock)
{
    return static_cast<struct FileLock *>(BADDR(static_cast<BPTR>(lock)));
}

// One step of a directory scan as the client saw it.
struct Listed {
    std::string name;
    LONG diskKey, size, blocks;
    bool operator==(const Listed &) const = default;
};

void PrintTo(const Listed &l, std::ostream *os)
{
    *os << l.name << " key " << l.diskKey << " size " << l.size << " blocks " << l.blocks;
}

class ExamineTest : public Scenario {
protected:
    struct FileInfoBlock *fib = nullptr;
    struct InfoData *info = nullptr;

    void SetUp() override
    {
        fib = HostAllocFIB();
        info = HostAllocInfoData();
        Scramble();
    }

    void TearDown() override
    {
        HostFreeFIB(fib);
        HostFreeInfoData(info);
        Scenario::TearDown();
    }

    void Scramble()
    {
        memset(fib, 0x5A, sizeof *fib);
        memset(info, 0x5A, sizeof *info);
    }

    SIPTR Examine(SIPTR lock)
    {
        return Do(ACTION_EXAMINE_OBJECT, lock, static_cast<SIPTR>(MKBADDR(fib)));
    }
    SIPTR Next(SIPTR lock = 0)
    {
        return Do(ACTION_EXAMINE_NEXT, lock, static_cast<SIPTR>(MKBADDR(fib)));
    }
    SIPTR DiskInfo() { return Do(ACTION_DISK_INFO, static_cast<SIPTR>(MKBADDR(info))); }
    SIPTR Info(SIPTR lock) { return Do(ACTION_INFO, lock, static_cast<SIPTR>(MKBADDR(info))); }

    // fib_FileName as a BSTR with a NUL after its characters.
    std::string Name() const
    {
        size_t length = static_cast<UBYTE>(fib->fib_FileName[0]);
        EXPECT_LT(length, sizeof fib->fib_FileName - 1);
        EXPECT_EQ(fib->fib_FileName[1 + length], 0) << "no NUL after the name";
        return std::string(&fib->fib_FileName[1], length);
    }

    // Date 0, protection 0, an empty comment.
    void ExpectPlain() const
    {
        EXPECT_EQ(fib->fib_Protection, 0);
        EXPECT_EQ(fib->fib_Date.ds_Days, 0);
        EXPECT_EQ(fib->fib_Date.ds_Minute, 0);
        EXPECT_EQ(fib->fib_Date.ds_Tick, 0);
        EXPECT_EQ(fib->fib_Comment[0], 0);
    }

    void ExpectType(LONG type) const
    {
        EXPECT_EQ(fib->fib_DirEntryType, type);
        EXPECT_EQ(fib->fib_EntryType, type);
    }

    // The disk leaves the drive and one named `name` takes its place.
    void SwapDisk(const std::string &name)
    {
        Remove();
        Insert(Formatted(name));
    }

    // The whole scan of the root, as a client lists it.
    std::vector<Listed> Scan()
    {
        std::vector<Listed> all;
        EXPECT_EQ(Examine(0), DOSTRUE);
        while (Next() == DOSTRUE) {
            ExpectType(ST_FILE);
            all.push_back({Name(), fib->fib_DiskKey, fib->fib_Size, fib->fib_NumBlocks});
        }
        EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES);
        return all;
    }
};

// ---- Examining the root and files ----------------------------------------

TEST_F(ExamineTest, RootOfFreshDiskThenNoEntries)
{
    Start(Formatted("TEST"));
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    ASSERT_EQ(L(root)->fl_Key, 0);

    for (SIPTR lock : {SIPTR(0), static_cast<SIPTR>(root)}) {
        Scramble();
        EXPECT_EQ(Examine(lock), DOSTRUE) << lock;
        EXPECT_EQ(res2, 0);
        ExpectType(ST_ROOT);
        EXPECT_EQ(fib->fib_DiskKey, 0);
        EXPECT_EQ(static_cast<UBYTE>(fib->fib_FileName[0]), 4);
        EXPECT_EQ(Name(), "TEST");
        ExpectPlain();
        EXPECT_EQ(fib->fib_Size, kJunk) << "the root has no size";
        EXPECT_EQ(fib->fib_NumBlocks, kJunk);
    }

    EXPECT_EQ(Next(static_cast<SIPTR>(root)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES);
    ExpectType(ST_FILE);
    FreeLock(root);
}

TEST_F(ExamineTest, ScanPassesOverSlotsThatCannotBeWalked)
{
    D64Image disk = Formatted("TEST");
    D64Image::Entry one = disk.AddFile("Hello", Bytes(300));
    // The stored block count is not what the scan reports.
    disk.Slot(one.sector, one.slot)[30] = 9;
    D64Image::Entry two = disk.AddFile("two", Bytes(10));
    disk.AddFile("three", Bytes(600), D64Image::kSeq); // left open: still a file
    disk.AddFile(D64Image::Bytes{}, Bytes(20));        // nameless
    D64Image::Entry loop = disk.AddFile("loop", Bytes(300));
    disk.SetLink(loop.first.track, loop.first.sector, 36, 0);
    disk.AddFile("last", Bytes(0));
    disk.Slot(two.sector, two.slot)[2] = D64Image::kDel; // deleted, slot kept
    Start(disk);

    // Keys are the slot after the one listed; the virtual files never show.
    std::vector<Listed> expected = {
        {"Hello", 1, 300, 2},
        {"three", 3, 600, 3},
        {"last", 6, 0, 1},
    };
    EXPECT_EQ(Scan(), expected);

    // The scan leaves date and comment as the root's examination wrote
    // them; the protection is each file's own.
    EXPECT_EQ(Examine(0), DOSTRUE);
    fib->fib_Protection = 0x1234;
    fib->fib_Date.ds_Days = 77;
    fib->fib_Comment[0] = 3;
    ASSERT_EQ(Next(), DOSTRUE);
    EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES) << "a successful scan step answers 232";
    EXPECT_EQ(fib->fib_Protection, 0);
    EXPECT_EQ(fib->fib_Date.ds_Days, 77);
    EXPECT_EQ(fib->fib_Comment[0], 3);

    // The same file examined through a lock: the walked size, no block count.
    BPTR lock = Locate("hello");
    ASSERT_NE(lock, 0u);
    Scramble();
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSTRUE);
    ExpectType(ST_FILE);
    EXPECT_EQ(fib->fib_DiskKey, 0);
    EXPECT_EQ(Name(), "Hello");
    EXPECT_EQ(fib->fib_Size, 300);
    EXPECT_EQ(fib->fib_NumBlocks, kJunk);
    ExpectPlain();
    FreeLock(lock);
}

// A directory whose first sector links back to itself: each file is listed
// once, and after the write-back a deletion frees only the deleted file's
// sectors, so a new file overwrites nobody else's.
TEST_F(ExamineTest, CircularDirectoryListsEachFileOnce)
{
    D64Image disk = Formatted("TEST");
    const char *names[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < std::size(names); i++)
        disk.AddFile(names[i], Bytes(300, static_cast<uint8_t>(i)));
    disk.SetLink(18, 1, 18, 1);
    Start(disk);

    std::vector<Listed> expected = {{"a", 1, 300, 2}, {"b", 2, 300, 2}, {"c", 3, 300, 2}, {"d", 4, 300, 2}};
    EXPECT_EQ(Scan(), expected);
    const std::vector<uint8_t> listing = GetFile("$");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6) << "title, four files, blocks free";

    ASSERT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "b"), DOSTRUE);
    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.DirChain(), (std::vector<D64Image::Ts>{{18, 1}})) << "the link is mended";
    PutFile("new", Bytes(600, 9));
    WriteBack();
    after = OnDisk();
    ASSERT_EQ(after.Directory().size(), 4u) << "a, c, d and new";
    for (size_t i : {0u, 2u, 3u})
        EXPECT_EQ(after.ReadFile(names[i]), Bytes(300, static_cast<uint8_t>(i))) << names[i];
    EXPECT_EQ(after.ReadFile("new"), Bytes(600, 9));
}

// A last sector holding 0 in its end byte, as other tools leave REL files
// of one sector, holds no data bytes: examine, reads and seeks agree.
TEST_F(ExamineTest, LastSectorEndingInZeroHoldsNoData)
{
    D64Image disk = Formatted("TEST");
    D64Image::Entry one = disk.AddFile("rel", Bytes(10), D64Image::kClosed | D64Image::kRel);
    disk.Sector(one.first.track, one.first.sector)[1] = 0;
    D64Image::Entry two = disk.AddFile("two", Bytes(300));
    std::vector<D64Image::Ts> chain = disk.ReadChain(two.first).sectors;
    disk.Sector(chain[1].track, chain[1].sector)[1] = 0;
    Start(disk);

    std::vector<Listed> expected = {{"rel", 1, 0, 1}, {"two", 2, 254, 2}};
    EXPECT_EQ(Scan(), expected);
    BPTR lock = Locate("rel");
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSTRUE);
    EXPECT_EQ(fib->fib_Size, 0);
    FreeLock(lock);

    struct FileHandle *rel = Open(ACTION_FINDINPUT, "rel");
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(Seek(rel, 0, OFFSET_END), 0);
    EXPECT_EQ(Seek(rel, 1, OFFSET_BEGINNING), -1);
    EXPECT_EQ(ReadRest(rel), std::vector<uint8_t>{});

    struct FileHandle *fh = Open(ACTION_FINDINPUT, "two");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Seek(fh, 0, OFFSET_END), 0);
    EXPECT_EQ(Seek(fh, -1, OFFSET_CURRENT), 254);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), 253);
    EXPECT_EQ(ReadRest(fh), Bytes(254)) << "the whole first sector, nothing of the second";
}

TEST_F(ExamineTest, ScanErrorsAndPositions)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("a", Bytes(1));
    disk.AddFile("b", Bytes(2));
    Start(disk);
    BPTR file = Locate("a");
    BPTR listing = Locate("$");
    BPTR root = Locate("");

    // Only the root can be scanned.
    for (BPTR lock : {file, listing}) {
        EXPECT_EQ(Next(static_cast<SIPTR>(lock)), DOSFALSE);
        EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    }
    // A position before the first slot ends the scan.
    fib->fib_DiskKey = -1;
    EXPECT_EQ(Next(), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES);
    // The scan goes on from the position the client holds.
    fib->fib_DiskKey = 1;
    EXPECT_EQ(Next(static_cast<SIPTR>(root)), DOSTRUE);
    EXPECT_EQ(Name(), "b");
    EXPECT_EQ(fib->fib_DiskKey, 2);

    // The root lock of a disk that left the drive.
    SwapDisk("other");
    fib->fib_DiskKey = 0;
    EXPECT_EQ(Next(static_cast<SIPTR>(root)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
}

// The directory table outlives its disk: with no volume mounted the scan of
// lock 0 must not list the entries of the disk that went before.
TEST_F(ExamineTest, ScanWithoutAMountedVolume)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("a", Bytes(1));
    disk.AddFile("b", Bytes(2));
    Start(disk);

    Remove();
    fib->fib_DiskKey = 0;
    EXPECT_EQ(Next(), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

    // A disk whose BAM cannot be read: the old entries' sectors now hold
    // whatever this disk has there.
    D64Image other = Formatted("junk");
    other.AddFile("zz", Bytes(3000));
    HostDiskFailBlock(unit, D64Image::BlockOf(18, 0), HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    Insert(other);
    ASSERT_EQ(hs.curVolume, nullptr);
    fib->fib_DiskKey = 0;
    EXPECT_EQ(Next(), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
}

TEST_F(ExamineTest, DeletedSlotSharingTheFirstSectorIsNotReported)
{
    D64Image disk = Formatted("TEST");
    D64Image::Entry old = disk.AddFile("old", Bytes(100), D64Image::kClosed | D64Image::kPrg, {{1, 0}});
    disk.SetFree(1, 0);
    disk.AddFile("new", Bytes(400), D64Image::kClosed | D64Image::kPrg, {{1, 0}, {1, 1}});
    disk.Slot(old.sector, old.slot)[2] = D64Image::kDel;
    Start(disk);

    BPTR lock = Locate("new");
    ASSERT_NE(lock, 0u);
    ASSERT_EQ(L(lock)->fl_Key, 1 * 256 + 0);
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSTRUE);
    EXPECT_EQ(Name(), "new");
    EXPECT_EQ(fib->fib_Size, 400);
    FreeLock(lock);
}

TEST_F(ExamineTest, VirtualFiles)
{
    Start(Formatted("TEST"));
    const LONG listingSize = static_cast<LONG>(GetFile("$").size());
    ASSERT_GT(listingSize, 0);

    struct Case {
        const char *lookup, *name;
        LONG size;
    } cases[] = {
        {"$D64", "$d64", 174848},
        {"disk.info", "Disk.info", 840}, // the built-in icon
        {"$", "$", listingSize},
        {"$opt", "$opt", 0},
    };
    for (const Case &c : cases) {
        BPTR lock = Locate(c.lookup);
        ASSERT_NE(lock, 0u) << c.lookup;
        Scramble();
        EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSTRUE) << c.lookup;
        ExpectType(ST_FILE);
        EXPECT_EQ(fib->fib_DiskKey, 0);
        EXPECT_EQ(Name(), c.name);
        EXPECT_EQ(fib->fib_Size, c.size) << c.lookup;
        EXPECT_EQ(fib->fib_NumBlocks, kJunk);
        ExpectPlain();
        FreeLock(lock);
    }
}

TEST_F(ExamineTest, FileLocksOfAVolumeNotInTheDrive)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("data", Bytes(500));
    Start(disk);
    BPTR lock = Locate("data");
    ASSERT_NE(lock, 0u);

    // Gone from the drive: the file facts are written, the answer is 218.
    Remove();
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    ExpectType(ST_FILE);
    EXPECT_EQ(fib->fib_DiskKey, 0);
    ExpectPlain();

    // A disk of the same name takes the volume over but lacks the file.
    Scramble();
    Insert(Formatted("test"));
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
    ExpectType(ST_FILE);
    ExpectPlain();

    // One whose entry starts at the lock's sector but whose chain breaks.
    D64Image broken = disk;
    const D64Image::Entry data = disk.Find("data");
    broken.SetLink(data.first.track, data.first.sector, 36, 0);
    Remove();
    Insert(broken);
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);

    // With the file's own disk back, the lock works again.
    Remove();
    Insert(disk);
    EXPECT_EQ(Examine(static_cast<SIPTR>(lock)), DOSTRUE);
    EXPECT_EQ(Name(), "data");
    EXPECT_EQ(fib->fib_Size, 500);
    FreeLock(lock);
}

TEST_F(ExamineTest, RootWithoutAMountedVolume)
{
    StartEmpty();
    EXPECT_EQ(Examine(0), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

    // A root lock of a removed volume reports the volume in the drive, and
    // with none in the drive, none.
    Insert(Formatted("first"));
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    SwapDisk("second");
    EXPECT_EQ(Examine(static_cast<SIPTR>(root)), DOSTRUE);
    ExpectType(ST_ROOT);
    EXPECT_EQ(Name(), "second");
    Remove();
    EXPECT_EQ(Examine(static_cast<SIPTR>(root)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    FreeLock(root);
}

TEST_F(ExamineTest, RootOfAnUnreadableDisk)
{
    HostDiskFailBlock(TestUnit(), D64Image::BlockOf(18, 0), HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    Start(Formatted("TEST"));
    ASSERT_EQ(hs.curVolume, nullptr);
    EXPECT_EQ(Examine(0), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
}

} // namespace

namespace {

// ---- What clients learn about the disk --------------------------------------

enum class Drive { Disk, DiskWithLock, DiskWithFile, Empty, Unreadable, Inhibited };

struct InfoCase {
    const char *name;
    Drive drive;
    bool writeProtected;
    uint8_t version; // BAM byte 2
    LONG diskState, diskType, used;
    bool mounted;
    LONG inUse; // with a volume mounted
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr LONG kBad = 0x42414400;  // 'BAD\0'
constexpr LONG kBusy = 0x42555359; // 'BUSY'
constexpr LONG kDos = 0x444F5300;  // 'DOS\0'

const InfoCase kInfoCases[] = {
    {"FreshDisk", Drive::Disk, false, 'A', ID_VALIDATED, kDos, 19, true, 0},
    {"LockHeld", Drive::DiskWithLock, false, 'A', ID_VALIDATED, kDos, 19, true, DOSTRUE},
    {"FileOfThreeSectors", Drive::DiskWithFile, false, 'A', ID_VALIDATED, kDos, 22, true, 0},
    {"NoDisk", Drive::Empty, false, 'A', ID_VALIDATED, ID_NO_DISK_PRESENT, 683, false, 0},
    {"UnreadableDisk", Drive::Unreadable, false, 'A', ID_VALIDATED, kBad, 683, false, 0},
    {"Inhibited", Drive::Inhibited, false, 'A', ID_VALIDATED, kBusy, 683, false, 0},
    {"WriteProtected", Drive::Disk, true, 'A', ID_WRITE_PROTECTED, kDos, 19, true, 0},
    {"VersionNotA", Drive::Disk, false, 'B', ID_VALIDATING, kDos, 19, true, 0},
    {"WriteProtectedAndVersionNotA", Drive::Disk, true, 'B', ID_WRITE_PROTECTED, kDos, 19, true, 0},
};

class InfoTable : public ExamineTest, public ::testing::WithParamInterface<InfoCase> {
protected:
    static constexpr ULONG kUnit = 1; // not 0, so the unit number shows

    // The handler on unit 1 of the test device, with `disk` in its drive.
    void StartOnUnit(const D64Image *disk, bool writeProtected, bool unreadable)
    {
        unit = HostDiskAddUnit(TEST_DEVICE, kUnit);
        if (unreadable)
            HostDiskFailBlock(unit, D64Image::BlockOf(18, 0), HOST_FAULT_READ, HOST_FAULT_ALWAYS);
        if (disk) {
            ASSERT_TRUE(HostDiskInsert(unit, disk->Data().data(), static_cast<ULONG>(disk->Data().size()),
                                       writeProtected));
        }
        handler = StartHandler("DEVICE=tarnex-test.device UNIT=1");
        ASSERT_EQ(handler->hh_Res1, DOSTRUE);
        Settle();
    }

    // Reads the device refused, as its log tells.
    LONG FailedReads() const
    {
        LONG failed = 0;
        struct HostDiskCommand c;
        for (ULONG i = 0; HostDiskLogEntry(unit, i, &c); i++)
            if ((c.hdc_Command & ~TDF_EXTCOM) == CMD_READ && c.hdc_Error != 0)
                failed++;
        return failed;
    }

    void ExpectInfo(const InfoCase &c) const
    {
        EXPECT_EQ(info->id_NumSoftErrors, FailedReads());
        EXPECT_EQ(info->id_UnitNumber, static_cast<LONG>(kUnit));
        EXPECT_EQ(info->id_DiskState, c.diskState);
        EXPECT_EQ(info->id_NumBlocks, 683);
        EXPECT_EQ(info->id_NumBlocksUsed, c.used);
        EXPECT_EQ(info->id_BytesPerBlock, 254);
        EXPECT_EQ(info->id_DiskType, c.diskType);
        if (c.mounted) {
            EXPECT_NE(info->id_VolumeNode, 0u);
            EXPECT_EQ(info->id_VolumeNode, MKBADDR(hs.curDosList));
            EXPECT_EQ(info->id_InUse, c.inUse);
        } else {
            BPTR junk;
            memset(&junk, 0x5A, sizeof junk);
            EXPECT_EQ(info->id_VolumeNode, junk);
            EXPECT_EQ(info->id_InUse, kJunk);
        }
    }
};

TEST_P(InfoTable, DiskInfoAndInfo)
{
    const InfoCase &c = GetParam();
    D64Image disk = Formatted("TEST");
    disk.SetVersion(c.version);
    if (c.drive == Drive::DiskWithFile)
        disk.AddFile("file", Bytes(600));
    StartOnUnit(c.drive == Drive::Empty ? nullptr : &disk, c.writeProtected, c.drive == Drive::Unreadable);
    BPTR lock = 0;
    if (c.drive == Drive::DiskWithLock) {
        lock = Locate("");
        ASSERT_NE(lock, 0u);
    }
    if (c.drive == Drive::Inhibited) {
        ASSERT_EQ(Do(ACTION_INHIBIT, DOSTRUE), DOSTRUE);
    }
    if (c.drive == Drive::Unreadable) {
        EXPECT_GT(FailedReads(), 0);
    }

    EXPECT_EQ(DiskInfo(), DOSTRUE);
    EXPECT_EQ(res2, 0);
    ExpectInfo(c);

    Scramble();
    if (c.drive == Drive::Inhibited) {
        // Of the two, only ACTION_DISK_INFO passes the inhibition.
        EXPECT_EQ(Info(0), DOSFALSE);
        EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
        return;
    }
    EXPECT_EQ(Info(0), DOSTRUE);
    EXPECT_EQ(res2, 0);
    ExpectInfo(c);
    if (lock) {
        Scramble();
        EXPECT_EQ(Info(static_cast<SIPTR>(lock)), DOSTRUE);
        ExpectInfo(c);
        FreeLock(lock);
        EXPECT_EQ(Info(0), DOSTRUE);
        EXPECT_EQ(info->id_InUse, 0) << "no lock left";
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, InfoTable, ::testing::ValuesIn(kInfoCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExamineTest, InfoWithALockOfAVolumeNotInTheDrive)
{
    Start(Formatted("TEST"));
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "open");
    ASSERT_NE(fh, nullptr);
    const BPTR volumeA = MKBADDR(hs.curDosList);
    BPTR rootA = Locate("");
    ASSERT_NE(rootA, 0u);
    WriteBack();
    const D64Image diskA = OnDisk();

    SwapDisk("other");
    EXPECT_EQ(Info(static_cast<SIPTR>(rootA)), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    const std::vector<UBYTE> junk(sizeof *info, 0x5A);
    EXPECT_EQ(memcmp(info, junk.data(), sizeof *info), 0) << "the InfoData was written";
    EXPECT_EQ(Info(0), DOSTRUE);
    EXPECT_NE(info->id_VolumeNode, volumeA);
    EXPECT_EQ(info->id_InUse, 0) << "the locks are the other volume's";

    // The disk comes back: its locks and open file count again.
    Remove();
    Insert(diskA);
    EXPECT_EQ(Info(static_cast<SIPTR>(rootA)), DOSTRUE);
    EXPECT_EQ(info->id_VolumeNode, volumeA);
    EXPECT_EQ(info->id_InUse, DOSTRUE);
    FreeLock(rootA);
    EXPECT_EQ(Info(0), DOSTRUE);
    EXPECT_EQ(info->id_InUse, DOSTRUE) << "the open file holds a lock";
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(Info(0), DOSTRUE);
    EXPECT_EQ(info->id_InUse, 0);
}

} // namespace

namespace {

// ---- Locks: locate, free, copy, parent, compare -------------------------------

TEST_F(ExamineTest, LocateAndFreeLock)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("file", Bytes(10));
    Start(disk);
    struct DosList *nodeA = hs.curDosList;
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    BPTR file = Locate("file", SHARED_LOCK, root);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(res2, ERROR_NO_FREE_STORE) << "a lock made answers 103 too";
    const D64Image::Entry entry = disk.Find("file");
    EXPECT_EQ(L(file)->fl_Key, entry.first.track * 256 + entry.first.sector);

    // Only the root is a directory.
    EXPECT_EQ(Locate("file", SHARED_LOCK, file), 0u);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    SwapDisk("other");
    EXPECT_EQ(Locate("file", SHARED_LOCK, root), 0u);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

    EXPECT_EQ(Do(ACTION_FREE_LOCK, 0), DOSTRUE);
    EXPECT_EQ(res2, 0);
    // The removed volume stays known until its last lock goes.
    FreeLock(file);
    EXPECT_TRUE(HostDosListContains(nodeA));
    FreeLock(root);
    EXPECT_FALSE(HostDosListContains(nodeA));
    // A lock that is in no chain any more.
    EXPECT_EQ(Do(ACTION_FREE_LOCK, static_cast<SIPTR>(root)), DOSTRUE);
    EXPECT_EQ(res2, 0);
}

TEST_F(ExamineTest, CopyDir)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("shared", Bytes(10));
    disk.AddFile("only", Bytes(10));
    Start(disk);
    BPTR shared = Locate("shared");
    BPTR odd = Locate("shared", 7); // any access but -1 counts as shared
    BPTR exclusive = Locate("only", EXCLUSIVE_LOCK);
    BPTR image = Locate("$d64", EXCLUSIVE_LOCK);
    BPTR root = Locate("");
    for (BPTR lock : {shared, odd, exclusive, image, root})
        ASSERT_NE(lock, 0u);

    struct Case {
        const char *what;
        BPTR lock;
        LONG key;
    } copies[] = {
        {"shared file lock", shared, L(shared)->fl_Key},
        {"lock of access 7", odd, L(shared)->fl_Key},
        {"root lock", root, 0},
        {"lock 0", 0, 0},
    };
    for (const Case &c : copies) {
        SIPTR copy = Do(ACTION_COPY_DIR, static_cast<SIPTR>(c.lock));
        ASSERT_NE(copy, 0) << c.what;
        EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
        EXPECT_NE(static_cast<BPTR>(copy), c.lock);
        EXPECT_EQ(L(copy)->fl_Key, c.key) << c.what;
        EXPECT_EQ(L(copy)->fl_Access, SHARED_LOCK) << c.what;
        EXPECT_EQ(L(copy)->fl_Volume, MKBADDR(hs.curDosList));
        FreeLock(static_cast<BPTR>(copy));
    }
    // The copy is made whatever other locks the file has.
    BPTR copy = static_cast<BPTR>(Do(ACTION_COPY_DIR, static_cast<SIPTR>(shared)));
    EXPECT_NE(copy, 0u);

    for (BPTR lock : {exclusive, image}) {
        EXPECT_EQ(Do(ACTION_COPY_DIR, static_cast<SIPTR>(lock)), 0);
        EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    }

    // Locks of a volume out of the drive; an exclusive one is refused first.
    SwapDisk("other");
    EXPECT_EQ(Do(ACTION_COPY_DIR, static_cast<SIPTR>(shared)), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Do(ACTION_COPY_DIR, static_cast<SIPTR>(exclusive)), 0);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
}

TEST_F(ExamineTest, Parent)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("file", Bytes(10));
    Start(disk);
    BPTR file = Locate("file", EXCLUSIVE_LOCK);
    BPTR image = Locate("$d64");
    BPTR root = Locate("");

    for (BPTR lock : {file, image}) {
        SIPTR parent = Do(ACTION_PARENT, static_cast<SIPTR>(lock));
        ASSERT_NE(parent, 0);
        EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
        EXPECT_EQ(L(parent)->fl_Key, 0);
        EXPECT_EQ(L(parent)->fl_Access, SHARED_LOCK);
        EXPECT_EQ(L(parent)->fl_Volume, MKBADDR(hs.curDosList));
        FreeLock(static_cast<BPTR>(parent));
    }
    // The root has no parent.
    for (BPTR lock : {root, BPTR(0)}) {
        EXPECT_EQ(Do(ACTION_PARENT, static_cast<SIPTR>(lock)), 0);
        EXPECT_EQ(res2, 0);
    }

    SwapDisk("other");
    for (BPTR lock : {file, root}) {
        EXPECT_EQ(Do(ACTION_PARENT, static_cast<SIPTR>(lock)), 0);
        EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    }
}

TEST_F(ExamineTest, SameLock)
{
    D64Image disk = Formatted("TEST");
    disk.AddFile("one", Bytes(10));
    disk.AddFile("two", Bytes(10));
    Start(disk);
    BPTR one = Locate("one");
    BPTR oneAgain = Locate("ONE");
    BPTR two = Locate("two");
    BPTR listing = Locate("$");
    BPTR image = Locate("$d64");
    BPTR rootA = Locate("");
    SwapDisk("other");
    BPTR rootB = Locate("");

    struct Case {
        const char *what;
        BPTR a, b;
        SIPTR same;
    } cases[] = {
        {"two locks on one file", one, oneAgain, DOSTRUE},
        {"a lock and itself", two, two, DOSTRUE},
        {"two files", one, two, DOSFALSE},
        {"two virtual files", listing, image, DOSFALSE},
        {"root lock and 0", rootB, 0, DOSFALSE},
        {"0 and root lock", 0, rootB, DOSFALSE},
        {"0 and 0", 0, 0, DOSTRUE},
        {"roots of two volumes", rootA, rootB, DOSFALSE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Do(ACTION_SAME_LOCK, static_cast<SIPTR>(c.a), static_cast<SIPTR>(c.b)), c.same) << c.what;
        EXPECT_EQ(res2, 0) << c.what;
    }
}

TEST_F(ExamineTest, CurrentVolumeAndIsFilesystem)
{
    Start(Formatted("TEST"));
    const BPTR volumeA = MKBADDR(hs.curDosList);
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "open");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, 0), static_cast<SIPTR>(volumeA));
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, fh->fh_Arg1), static_cast<SIPTR>(volumeA));

    // An open file keeps telling its own volume.
    Remove();
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, 0), 0);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, fh->fh_Arg1), static_cast<SIPTR>(volumeA));
    Insert(Formatted("other"));
    SIPTR volumeB = Do(ACTION_CURRENT_VOLUME, 0);
    EXPECT_NE(volumeB, 0);
    EXPECT_NE(volumeB, static_cast<SIPTR>(volumeA));
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, fh->fh_Arg1), static_cast<SIPTR>(volumeA));

    EXPECT_EQ(Do(ACTION_IS_FILESYSTEM), DOSTRUE);
    EXPECT_EQ(res2, 0);
}

TEST_F(ExamineTest, LockPacketsWithoutAVolume)
{
    StartEmpty();
    EXPECT_EQ(Locate(""), 0u);
    EXPECT_EQ(res2, ERROR_NO_DISK);
    EXPECT_EQ(Do(ACTION_COPY_DIR, 0), 0);
    EXPECT_EQ(res2, ERROR_NO_DISK);

    // A disk that is no DOS disk: the locate tells it, the copy does not.
    HostDiskFailBlock(unit, D64Image::BlockOf(18, 0), HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    Insert(Formatted("TEST"));
    ASSERT_EQ(hs.curVolume, nullptr);
    EXPECT_EQ(Locate(""), 0u);
    EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
    EXPECT_EQ(Do(ACTION_COPY_DIR, 0), 0);
    EXPECT_EQ(res2, ERROR_NO_DISK);
    EXPECT_EQ(Do(ACTION_CURRENT_VOLUME, 0), 0);
}

} // namespace
