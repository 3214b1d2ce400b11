// Locked files (type bit 6, "<" in the listing) through packets: the 1541
// neither scratches nor overwrites them, and neither do we; reading,
// renaming and examining work as for any file, and examining shows the lock.
#include <string>
#include <vector>

#include <host/host.h>

#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;

constexpr LONG kLockedBits = FIBF_WRITE | FIBF_DELETE;

class LockedFilesTest : public Scenario {
protected:
    // plain, then a locked PRG, a locked SEQ and another plain file, so a
    // scan passes from a locked file to an unlocked one.
    D64Image Fixture()
    {
        D64Image disk = Formatted("locks");
        disk.AddFile("plain", Bytes(300, 1));
        disk.AddFile("Guard", Bytes(600, 2), D64Image::kClosed | D64Image::kLocked | D64Image::kPrg);
        disk.AddFile("log", Bytes(20, 3), D64Image::kClosed | D64Image::kLocked | D64Image::kSeq);
        disk.AddFile("after", Bytes(10, 4));
        return disk;
    }

    SIPTR Delete(const char *name) { return DoNamed(ACTION_DELETE_OBJECT, 0, name); }

    // The disk as the handler would write it back now.
    ByteVec Settled()
    {
        WriteBack();
        return DiskBytes();
    }
};

TEST_F(LockedFilesTest, NeitherDeletedNorWrittenNorReplaced)
{
    Start(Fixture());
    const ByteVec before = Settled();
    const LONG entries = hs.entryCount;

    for (const char *name : {"Guard", "guard", "DF0:log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Delete(name), 0);
        EXPECT_EQ(res2, ERROR_DELETE_PROTECTED);
        for (LONG mode : {ACTION_FINDOUTPUT, ACTION_FINDUPDATE}) {
            EXPECT_EQ(Open(mode, name), nullptr) << mode;
            EXPECT_EQ(res2, ERROR_WRITE_PROTECTED) << mode;
        }
    }
    // No file of the name was made beside it, and no lock stayed behind.
    EXPECT_EQ(hs.entryCount, entries);
    BPTR lock = Locate("Guard", EXCLUSIVE_LOCK);
    EXPECT_NE(lock, 0u) << res2;
    FreeLock(lock);
    EXPECT_EQ(Settled(), before);

    // A file open for reading that is also locked answers "in use" first.
    struct FileHandle *reader = Open(ACTION_FINDINPUT, "Guard");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Open(ACTION_FINDOUTPUT, "Guard"), nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    EXPECT_EQ(ReadRest(reader), Bytes(600, 2));
    EXPECT_EQ(End(reader), DOSTRUE);

    // The files beside it are deleted and written as ever.
    PutFile("plain", Bytes(50, 9));
    EXPECT_EQ(Delete("after"), DOSTRUE);
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.ReadFile("plain"), Bytes(50, 9));
    EXPECT_EQ(disk.ReadFile("Guard"), Bytes(600, 2));
    EXPECT_EQ(disk.Find("Guard").type, D64Image::kClosed | D64Image::kLocked | D64Image::kPrg);
}

TEST_F(LockedFilesTest, ReadAndRenamedAsEver)
{
    Start(Fixture());
    EXPECT_EQ(GetFile("guard"), Bytes(600, 2));
    BSTR to = HostAllocBSTR("Warden");
    EXPECT_EQ(DoNamed(ACTION_RENAME_OBJECT, 0, "Guard", 0, static_cast<SIPTR>(to)), DOSTRUE);
    HostFreeBSTR(to);
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.Find("Warden").type, D64Image::kClosed | D64Image::kLocked | D64Image::kPrg)
        << "the lock goes with the file";
    EXPECT_EQ(Delete("Warden"), 0);
    EXPECT_EQ(res2, ERROR_DELETE_PROTECTED);
}

TEST_F(LockedFilesTest, WriteProtectedDiskStillNamesTheLock)
{
    Start(Fixture(), true);
    // Opening a locked file to write it is refused for the lock itself; an
    // unlocked one opens for update, as on any read-only volume.
    EXPECT_EQ(Open(ACTION_FINDUPDATE, "Guard"), nullptr);
    EXPECT_EQ(res2, ERROR_WRITE_PROTECTED);
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "plain");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(Delete("Guard"), 0);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
}

TEST_F(LockedFilesTest, ExamineShowsTheLockOfEveryFile)
{
    Start(Fixture());
    struct FileInfoBlock *fib = HostAllocFIB();
    const SIPTR fibArg = static_cast<SIPTR>(MKBADDR(fib));

    // A scan writes every file's protection: a locked entry's bits are not
    // carried over to the unlocked one after it.
    ASSERT_EQ(Do(ACTION_EXAMINE_OBJECT, 0, fibArg), DOSTRUE);
    const std::vector<std::pair<std::string, LONG>> expected = {
        {"plain", 0}, {"Guard", kLockedBits}, {"log", kLockedBits}, {"after", 0}};
    std::vector<std::pair<std::string, LONG>> scanned;
    fib->fib_Protection = 0x5A5A5A5A;
    while (Do(ACTION_EXAMINE_NEXT, 0, fibArg) == DOSTRUE) {
        scanned.push_back({std::string(fib->fib_FileName + 1, UBYTE(fib->fib_FileName[0])), fib->fib_Protection});
        fib->fib_Protection = 0x5A5A5A5A;
    }
    EXPECT_EQ(scanned, expected);

    // Examined through a lock.
    for (const auto &[name, bits] : expected) {
        BPTR lock = Locate(name.c_str());
        ASSERT_NE(lock, 0u) << name;
        fib->fib_Protection = 0x5A5A5A5A;
        EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, static_cast<SIPTR>(lock), fibArg), DOSTRUE) << name;
        EXPECT_EQ(fib->fib_Protection, bits) << name;
        FreeLock(lock);
    }
    BPTR image = Locate("$d64");
    ASSERT_NE(image, 0u);
    fib->fib_Protection = 0x5A5A5A5A;
    EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, static_cast<SIPTR>(image), fibArg), DOSTRUE);
    EXPECT_EQ(fib->fib_Protection, 0);
    FreeLock(image);
    HostFreeFIB(fib);
}

} // namespace
