// Examining objects, scanning the directory, duplicating and comparing locks
// and asking about the disk, all through packets to the real handler.
#include <gtest/gtest.h>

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

    // The scan leaves protection, date and comment as the root's
    // examination wrote them.
    EXPECT_EQ(Examine(0), DOSTRUE);
    fib->fib_Protection = 0x1234;
    fib->fib_Date.ds_Days = 77;
    fib->fib_Comment[0] = 3;
    ASSERT_EQ(Next(), DOSTRUE);
    EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES) << "a successful scan step answers 232";
    EXPECT_EQ(fib->fib_Protection, 0x1234);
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
