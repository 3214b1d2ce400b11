// Relabelling, deleting, renaming, inhibiting and formatting through
// packets to the real handler, with the disk read back by the independent
// image reader.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <devices/inputevent.h>
#include <devices/trackdisk.h>
#include <host/host.h>

#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;
using Ts = D64Image::Ts;

// Gives the bytes a life of their own: a span into the image that OnDisk() returns would dangle
// once the statement ends. Vectors can also be compared with EXPECT_EQ, which spans cannot.
ByteVec Copy(std::span<const uint8_t> span) { return ByteVec(span.begin(), span.end()); }

class ChangeTest : public Scenario {
protected:
    // A packet whose Arg1 is a name (none for nullptr), as relabel and
    // format take it.
    SIPTR DoWithName(LONG type, const char *name)
    {
        // nullptr and an empty string are different packets: the first sends Arg1 0, the second a
        // BSTR of length 0. The BSTR is freed only after Do has returned with the result.
        BSTR bstr = name ? HostAllocBSTR(name) : 0;
        SIPTR res1 = Do(type, static_cast<SIPTR>(bstr));
        if (bstr)
            HostFreeBSTR(bstr);
        return res1;
    }

    SIPTR Delete(const char *name, BPTR dir = 0) { return DoNamed(ACTION_DELETE_OBJECT, static_cast<SIPTR>(dir), name); }

    // The new name nullptr sends Arg4 0.
    SIPTR Rename(const char *from, const char *to, BPTR fromDir = 0, BPTR toDir = 0)
    {
        // The packet takes the source lock and name in Arg1 and Arg2, the target lock and name in
        // Arg3 and Arg4. DoNamed supplies the source name, so only the target's BSTR is made and
        // freed here.
        BSTR bstr = to ? HostAllocBSTR(to) : 0;
        SIPTR res1 = DoNamed(ACTION_RENAME_OBJECT, static_cast<SIPTR>(fromDir), from, static_cast<SIPTR>(toDir),
                             static_cast<SIPTR>(bstr));
        if (bstr)
            HostFreeBSTR(bstr);
        return res1;
    }

    // DOSTRUE begins the inhibition and any other value ends it, so DOSFALSE is just the usual
    // choice.
    SIPTR Inhibit(SIPTR arg) { return Do(ACTION_INHIBIT, arg); }

    // The blocks written to the device since the log was last cleared.
    std::vector<ULONG> BlocksWritten() const
    {
        // Keeps the order of the log, which lets tests check that the BAM is written after the
        // directory. A command counts once, by the block it starts at, whatever its length.
        // Offsets are divided by the 256-byte sector size: 91392 gives block 357, which is 18/0,
        // the BAM.
        std::vector<ULONG> blocks;
        for (ULONG i = 0; i < HostDiskLogSize(unit); i++) {
            struct HostDiskCommand c = {};
            HostDiskLogEntry(unit, i, &c);
            if (c.hdc_Command == ETD_WRITE)
                blocks.push_back(c.hdc_Offset / 256);
        }
        return blocks;
    }

    std::string VolumeName() const
    {
        // Needs a mounted volume, since curVolume is followed without a check. vr_Name is a BSTR:
        // the length byte first, then the characters.
        return std::string(reinterpret_cast<const char *>(hs.curVolume->vr_Name) + 1, hs.curVolume->vr_Name[0]);
    }

    // The listing is read as the file "$" through the handler, so it shows what a program would
    // see and not what the disk holds.
    std::string Listing() { return ToString(GetFile("$")); }
    static std::string ToString(const ByteVec &bytes) { return std::string(bytes.begin(), bytes.end()); }

    // A disk of three files written by the handler and settled on the disk.
    void StartWithFiles()
    {
        // At 254 data bytes a sector the files take 1, 3 and 2 blocks, and they fill directory
        // slots 0, 1 and 2. The tests below count on both. The final write-back leaves nothing
        // pending, so a later write belongs to the test's own change.
        Start(Formatted());
        PutFile("first", Bytes(100, 1));
        PutFile("keep", Bytes(600, 2));
        PutFile("last", Bytes(300, 3));
        WriteBack();
    }

    // Mounts the disk "alpha" holding keep (600 bytes); returns its twin, an
    // empty disk of the same name with another ID, out of the drive.
    D64Image StartWithTwin()
    {
        D64Image own = Formatted("alpha");
        own.AddFile("keep", Bytes(600, 2));
        Start(own);
        D64Image twin;
        twin.Format("alpha", ByteVec{'T', 'W'});
        return twin;
    }

    // Makes the handler write its directory and BAM as they are in memory
    // now, whether or not a refusal scheduled a write-back.
    void ForceWriteBack()
    {
        // Locating "$opt" is used for its side effect of scheduling the write. Without it a
        // refused change that had still altered the directory in memory would go unnoticed,
        // because nothing would bring it to the disk.
        BPTR lock = Locate("$opt");
        ASSERT_NE(lock, 0) << res2;
        FreeLock(lock);
        WriteBack();
    }

    // A disk whose BAM cannot be read, in the drive of a running handler:
    // no volume is mounted.
    void InsertUnusable()
    {
        // The fault is set before the disk goes in because mounting reads block 357. It stays for
        // the rest of the test. The result is a disk that is present without a volume, which
        // packets answer with ERROR_NOT_A_DOS_DISK instead of ERROR_NO_DISK.
        HostDiskFailBlock(unit, 357, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
        Insert(Formatted());
        ASSERT_EQ(hs.curVolume, nullptr);
        ASSERT_EQ(hs.diskPresent, 1);
    }
};

// --- Relabel ---

TEST_F(ChangeTest, RelabelNamesTheVolumeAtOnceAndTheDiskASecondLater)
{
    const struct {
        const char *arg;      // nullptr: Arg1 0
        const char *volume;   // what DOS sees
    } cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {nullptr, ""},
        {"Games", "Games"},
    };
    // The cases build on each other: each relabels the volume as the previous one left it. The
    // name is cut to the 16 characters the BAM has room for, so the first loses "qrst".
    Start(Formatted("test"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        ByteVec before = DiskBytes();
        std::string oldListing = Listing();
        ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, c.arg), DOSTRUE);
        EXPECT_EQ(res2, 0);
        EXPECT_EQ(VolumeName(), c.volume);
        // Read as a C string from behind the length byte, so the check also needs the name to end
        // in a NUL.
        EXPECT_EQ(reinterpret_cast<const char *>(BADDR(hs.curDosList->dol_Name)) + 1, std::string(c.volume))
            << "the volume's node names it through the record";
        EXPECT_TRUE(HostDosListContains(hs.curDosList));
        EXPECT_EQ(DiskBytes(), before) << "the BAM waits for the write-back";
        EXPECT_EQ(Listing(), oldListing) << "the listing is rebuilt with the write-back";

        WriteBack();
        D64Image disk = OnDisk();
        EXPECT_EQ(Copy(disk.Bam().subspan(144, 16)), D64Image::Padded(D64Image::HostName(c.volume)));
        ByteVec bam = Copy(disk.Bam());
        // Puts the old 16 name bytes back into the new BAM. If the whole sector then equals the
        // old one, the relabel touched nothing else, neither the disk ID nor the free-sector map.
        std::copy_n(before.begin() + 357 * 256 + 144, 16, bam.begin() + 144);
        EXPECT_EQ(bam, ByteVec(before.begin() + 357 * 256, before.begin() + 358 * 256)) << "only the name changed";
        // The listing pads the name to 16 inside the quotes: "Games" is followed by 11 blanks.
        EXPECT_NE(Listing().find(std::string("\"") + c.volume + std::string(16 - strlen(c.volume), ' ') + "\""),
                  std::string::npos);
    }
}

// --- Refusals shared by the changing packets ---

TEST_F(ChangeTest, ReadOnlyVolumeRefusesEveryChange)
{
    // Two ways to become read-only: a version byte the handler does not write to, on a disk that
    // is itself writable, and a write-protected disk of the ordinary version. Both must give the
    // same error.
    D64Image versionB = Formatted();
    versionB.AddFile("keep", Bytes(600));
    versionB.SetVersion('B');
    D64Image plain = Formatted();
    plain.AddFile("keep", Bytes(600));
    const struct {
        const char *what;
        const D64Image &disk;
        bool writeProtected;
    } disks[] = {{"version byte B", versionB, false}, {"write-protected", plain, true}};

    Start(Formatted());
    for (const auto &d : disks) {
        SCOPED_TRACE(d.what);
        Remove();
        Insert(d.disk, d.writeProtected);
        ASSERT_NE(hs.curVolume, nullptr);
        ASSERT_EQ(hs.readOnly, 1);
        // Cleared after the mount, so that whatever the log holds at the end came from the refused
        // packets.
        HostDiskLogClear(unit);

        EXPECT_EQ(DoWithName(ACTION_RENAME_DISK, "other"), 0);
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
        EXPECT_EQ(VolumeName(), "test");
        EXPECT_EQ(Delete("keep"), 0);
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
        EXPECT_EQ(Rename("keep", "moved"), 0);
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
        // "$opt" is refused as well, since locating it leads to a write.
        EXPECT_EQ(Locate("$opt"), 0);
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);

        // Time for a write-back passes before the log is read; a refusal that had scheduled one
        // would show here.
        WriteBack();
        EXPECT_EQ(BlocksWritten(), std::vector<ULONG>{});
        EXPECT_EQ(GetFile("keep"), Bytes(600));
    }
}

TEST_F(ChangeTest, ChangesWithoutAVolumeAreRefused)
{
    StartEmpty();
    for (SIPTR expected : {ERROR_NO_DISK, ERROR_NOT_A_DOS_DISK}) {
        SCOPED_TRACE(expected);
        // The first turn runs with the drive still empty; the second puts the unreadable disk in.
        // The order matters, as nothing takes that disk out again.
        if (expected == ERROR_NOT_A_DOS_DISK)
            InsertUnusable();
        EXPECT_EQ(DoWithName(ACTION_RENAME_DISK, "other"), 0);
        EXPECT_EQ(res2, expected);
        EXPECT_EQ(Delete("keep"), 0);
        EXPECT_EQ(res2, expected);
        EXPECT_EQ(Rename("keep", "moved"), 0);
        EXPECT_EQ(res2, expected);
    }
}

// Directory locks are checked before anything else, the target's too.
TEST_F(ChangeTest, DirectoryLocksAreCheckedFirst)
{
    StartWithFiles();
    BPTR file = Locate("keep");
    ASSERT_NE(file, 0);
    // The lock is valid and on the mounted volume, but belongs to a file. The name "first" exists,
    // so the error can only come from the lock.
    EXPECT_EQ(Delete("first", file), 0);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(Rename("first", "x", file, 0), 0);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(Rename("first", "x", 0, file), 0);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    FreeLock(file);

    // A lock on the root keeps the volume known while its disk is out.
    BPTR root = Locate("");
    ASSERT_NE(root, 0);
    Remove();
    // ERROR_DEVICE_NOT_MOUNTED and not ERROR_NO_DISK: the lock names a volume, and the answer is
    // about that volume, not about the drive.
    EXPECT_EQ(Delete("first", root), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Rename("first", "x", 0, root), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED) << "the target lock comes before the empty drive";
    // A different volume name keeps this disk from taking the locked volume over. Its file has the
    // name the packets ask for, so a handler that ignored the lock would delete or rename a file
    // on the wrong disk; the GetFile below shows it did not.
    D64Image other = Formatted("other");
    other.AddFile("first", Bytes(10));
    Insert(other);
    ASSERT_NE(hs.curVolume, nullptr);
    EXPECT_EQ(Delete("first", root), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Rename("first", "x", root, 0), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Rename("first", "x", 0, root), 0);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(GetFile("first"), Bytes(10));
    FreeLock(root);
}

TEST_F(ChangeTest, CreateDirAndSetFileSizeAreNeverServed)
{
    StartWithFiles();
    // The answers are the same with and without a disk, so these packets are turned down before
    // the drive is looked at.
    for (int mounted : {1, 0}) {
        SCOPED_TRACE(mounted);
        if (!mounted)
            Remove();
        EXPECT_EQ(DoNamed(ACTION_CREATE_DIR, 0, "sub"), 0);
        EXPECT_EQ(res2, ERROR_INVALID_COMPONENT_NAME);
        // Failure is -1 here, not 0, because this packet's result is a file size and 0 would be a
        // valid one.
        EXPECT_EQ(Do(ACTION_SET_FILE_SIZE, 0, 10, OFFSET_BEGINNING), -1);
        EXPECT_EQ(res2, ERROR_ACTION_NOT_KNOWN);
    }
}

// --- Delete ---

TEST_F(ChangeTest, DeleteFreesExactlyTheChainAndLeavesAnEmptySlot)
{
    StartWithFiles();
    D64Image before = OnDisk();
    D64Image::Entry entry = before.Find("keep");
    std::vector<Ts> chain = before.ReadChain(entry.first).sectors;
    // 600 bytes need three sectors of 254. Slot 1 lies between two other files, so the gap a
    // delete leaves can be told from entries that moved up.
    ASSERT_EQ(chain.size(), 3u);
    ASSERT_EQ(entry.slot, 1);

    ASSERT_EQ(Delete("keep"), DOSTRUE);
    EXPECT_EQ(OnDisk().Data(), before.Data()) << "the disk changes only with the write-back";
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "keep");
    EXPECT_EQ(fh, nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);

    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.FreeTotal(false), before.FreeTotal(false) + 3);
    // Goes over the whole disk rather than the chain. A sector must be free afterwards exactly if
    // it was free before or belonged to the file, and each track's free count must have grown by
    // the chain's sectors on it. Bits and counts are stored separately in the BAM, so one can be
    // wrong without the other.
    for (int t = 1; t <= 35; t++) {
        int freed = 0;
        for (int s = 0; s < D64Image::SectorsOnTrack(t); s++) {
            bool inChain = std::find(chain.begin(), chain.end(), Ts{uint8_t(t), uint8_t(s)}) != chain.end();
            EXPECT_EQ(after.IsFree(t, s), inChain || before.IsFree(t, s)) << t << "/" << s;
            freed += inChain;
        }
        EXPECT_EQ(after.FreeOnTrack(t), before.FreeOnTrack(t) + freed) << "track " << t;
    }
    for (Ts ts : chain)
        EXPECT_EQ(Copy(after.Sector(ts.track, ts.sector)), Copy(before.Sector(ts.track, ts.sector)))
            << "the sectors are not cleared";

    ByteVec slot = Copy(before.Slot(entry.sector, entry.slot));
    // Byte 2 of a 32-byte slot is the file type, and zero marks the slot as empty. Name, first
    // sector and block count stay behind.
    slot[2] = 0;
    EXPECT_EQ(Copy(after.Slot(entry.sector, entry.slot)), slot) << "only the type byte is emptied";
    std::vector<D64Image::Entry> dir = after.Directory();
    ASSERT_EQ(dir.size(), 2u);
    // Slots 0 and 2 remain where they were; deleting does not close the gap.
    EXPECT_EQ(dir[0].slot, 0);
    EXPECT_EQ(dir[1].slot, 2);
    EXPECT_EQ(after.ReadFile("first"), Bytes(100, 1));
    EXPECT_EQ(after.ReadFile("last"), Bytes(300, 3));
    EXPECT_EQ(Listing().find("keep"), std::string::npos);
}

TEST_F(ChangeTest, DeleteRefusalsChangeNothing)
{
    // A file in use cannot be deleted whatever the kind of access: even a reader or a shared lock
    // is enough. The names the handler makes up itself, such as "$" and "$d64", are protected, and
    // a name that is empty after its prefix means the root, which is no file.
    enum Hold { NONE, OPEN_FOR_READING, SHARED, EXCLUSIVE };
    const struct {
        const char *name;
        Hold hold;
        SIPTR res2;
    } cases[] = {
        {"keep", OPEN_FOR_READING, ERROR_OBJECT_IN_USE},
        {"keep", SHARED, ERROR_OBJECT_IN_USE},
        {"keep", EXCLUSIVE, ERROR_OBJECT_IN_USE},
        {"$d64", NONE, ERROR_DELETE_PROTECTED},
        {"$", NONE, ERROR_DELETE_PROTECTED},
        {"Disk.info", NONE, ERROR_DELETE_PROTECTED},
        {"$opt", NONE, ERROR_DELETE_PROTECTED},
        {"", NONE, ERROR_OBJECT_WRONG_TYPE},
        {"DF0:", NONE, ERROR_OBJECT_WRONG_TYPE},
        {"work/x", NONE, ERROR_INVALID_COMPONENT_NAME},
        {"work/keep", NONE, ERROR_INVALID_COMPONENT_NAME},
        {"missing", NONE, ERROR_OBJECT_NOT_FOUND},
    };
    StartWithFiles();
    ByteVec before = DiskBytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " held " + std::to_string(c.hold));
        struct FileHandle *fh = c.hold == OPEN_FOR_READING ? Open(ACTION_FINDINPUT, c.name) : nullptr;
        BPTR lock = c.hold == SHARED ? Locate(c.name, SHARED_LOCK)
                    : c.hold == EXCLUSIVE ? Locate(c.name, EXCLUSIVE_LOCK) : 0;
        ASSERT_EQ(c.hold == OPEN_FOR_READING, fh != nullptr);
        ASSERT_EQ(c.hold == SHARED || c.hold == EXCLUSIVE, lock != 0);
        EXPECT_EQ(Delete(c.name), 0);
        EXPECT_EQ(res2, c.res2);
        if (fh) {
            // The refused delete must leave the open file usable: the reader still gets all 600
            // bytes, and its close succeeds.
            EXPECT_EQ(ReadRest(fh), Bytes(600, 2));
            EXPECT_EQ(End(fh), DOSTRUE);
        }
        if (lock)
            FreeLock(lock);
    }
    // Compares the disk after a forced write, so it covers the directory and BAM in memory as well
    // as the sectors.
    ForceWriteBack();
    EXPECT_EQ(DiskBytes(), before);
    EXPECT_EQ(GetFile("keep"), Bytes(600, 2));
}

// --- Rename ---

TEST_F(ChangeTest, RenameStoresTheNameAfterThePrefix)
{
    // Each case renames the file from the name the previous one gave it, so their order matters.
    // The prefix ends at the first colon: "a:b:c" stores "b:c", and the second colon belongs to
    // the name. The last case differs from the name before it in letter case alone and must not be
    // refused as already existing, since the match is the file itself.
    const struct {
        const char *to;
        const char *stored; // the host name the entry gets
        const char *found;  // the name that finds it: a colon reads back as a bar
    } cases[] = {
        {"DF0:Newname", "Newname", "Newname"},
        {":plain", "plain", "plain"},
        {"a:b:c", "b:c", "b|c"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop", "abcdefghijklmnop"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"}, // its own name in other letters
    };
    StartWithFiles();
    // Renaming needs only shared access: a reader keeps reading.
    struct FileHandle *reader = Open(ACTION_FINDINPUT, "keep");
    ASSERT_NE(reader, nullptr);
    // The place of the entry is looked up once. Renaming must keep it there, so each turn compares
    // this same slot.
    D64Image::Entry entry = OnDisk().Find("keep");
    ByteVec original = Copy(OnDisk().Slot(entry.sector, entry.slot));
    std::string current = "keep";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        ASSERT_EQ(Rename((":" + current).c_str(), c.to), DOSTRUE);
        WriteBack();
        D64Image disk = OnDisk();
        ByteVec slot = original;
        ByteVec name = D64Image::Padded(D64Image::HostName(c.stored));
        // The name fills bytes 5 to 20 of the slot, padded to 16. With only these replaced,
        // equality shows that type, first sector and block count are untouched.
        std::copy(name.begin(), name.end(), slot.begin() + 5);
        EXPECT_EQ(Copy(disk.Slot(entry.sector, entry.slot)), slot) << "only the name changed";
        current = c.found;
        EXPECT_EQ(GetFile((":" + current).c_str()), Bytes(600, 2));
    }
    EXPECT_EQ(Open(ACTION_FINDINPUT, "keep"), nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
    // The reader was opened under the first name and is read after five renames: an open file does
    // not depend on its entry's name.
    EXPECT_EQ(ReadRest(reader), Bytes(600, 2));
}

TEST_F(ChangeTest, RenameRefusalsChangeNothing)
{
    // The made-up files give ERROR_OBJECT_NOT_FOUND here, where a delete calls them protected: a
    // rename looks for a real directory entry. The target's name is compared without regard to
    // letter case, so "LAST" collides with "last".
    const struct {
        const char *from;
        const char *to; // nullptr: Arg4 0
        bool openForUpdate;
        SIPTR res2;
    } cases[] = {
        {"keep", "a/b", false, ERROR_INVALID_COMPONENT_NAME},
        {"keep", nullptr, false, ERROR_INVALID_COMPONENT_NAME},
        {"keep", "", false, ERROR_INVALID_COMPONENT_NAME}, // a nameless entry is never found
        {"keep", "DF0:", false, ERROR_INVALID_COMPONENT_NAME},
        {"keep", "last", false, ERROR_OBJECT_EXISTS},
        {"keep", "DF0:LAST", false, ERROR_OBJECT_EXISTS}, // names are one in any letter case
        {"first", "keep", false, ERROR_OBJECT_EXISTS},
        {"$d64", "image", false, ERROR_OBJECT_NOT_FOUND},
        {"$", "listing", false, ERROR_OBJECT_NOT_FOUND},
        {"Disk.info", "icon", false, ERROR_OBJECT_NOT_FOUND},
        {"missing", "found", false, ERROR_OBJECT_NOT_FOUND},
        {"work/keep", "moved", false, ERROR_INVALID_COMPONENT_NAME},
        {"", "moved", false, ERROR_OBJECT_WRONG_TYPE},
        {"keep", "moved", true, ERROR_OBJECT_IN_USE},
    };
    StartWithFiles();
    ByteVec before = DiskBytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + (c.to ? c.to : "(none)"));
        // An open for update holds the file exclusively and blocks the rename, unlike the reader
        // in RenameStoresTheNameAfterThePrefix.
        struct FileHandle *fh = c.openForUpdate ? Open(ACTION_FINDUPDATE, c.from) : nullptr;
        ASSERT_EQ(c.openForUpdate, fh != nullptr);
        EXPECT_EQ(Rename(c.from, c.to), 0);
        EXPECT_EQ(res2, c.res2);
        if (fh) {
            EXPECT_EQ(End(fh), DOSTRUE);
        }
    }
    ForceWriteBack();
    EXPECT_EQ(DiskBytes(), before);
    EXPECT_EQ(GetFile("keep"), Bytes(600, 2));
}

// Other entries count by the name they read as, and deleted ones not at all.
TEST_F(ChangeTest, RenameOntoAnotherFilesNameIsRefused)
{
    D64Image disk = Formatted();
    disk.AddFile("gone", Bytes(10, 1), D64Image::kClosed | D64Image::kDel);
    disk.AddFile(ByteVec{0x41, 0x3A, 0x42}, Bytes(20, 2)); // a colon on the disk reads as a|b
    disk.AddFile("mine", Bytes(30, 3));
    Start(disk);

    // The empty prefix goes and "a:b" is left. It would be stored with its colon and read back as
    // "a|b", which is how the second file already reads, so the two could not be told apart.
    EXPECT_EQ(Rename("mine", ":a:b"), 0);
    EXPECT_EQ(res2, ERROR_OBJECT_EXISTS);
    // The refusal comes before anything is marked for writing, so no write-back is needed to prove
    // the disk unchanged.
    EXPECT_EQ(hs.dirWritePending, 0);
    EXPECT_EQ(GetFile("mine"), Bytes(30, 3));

    ASSERT_EQ(Rename("mine", "gone"), DOSTRUE);
    WriteBack();
    std::vector<D64Image::Entry> dir = OnDisk().Directory();
    ASSERT_EQ(dir.size(), 3u);
    // The entry of type DEL keeps its slot and its name. Two entries are now called "gone", and
    // reading that name has to give the 30 bytes of the renamed file, not the 10 of the DEL entry.
    EXPECT_EQ(dir[0].type, D64Image::kClosed | D64Image::kDel);
    EXPECT_EQ(dir[1].name, (ByteVec{0x41, 0x3A, 0x42}));
    EXPECT_EQ(dir[2].name, D64Image::HostName("gone"));
    EXPECT_EQ(OnDisk().ReadFile("gone"), Bytes(30, 3));
}

// --- Inhibit ---

TEST_F(ChangeTest, InhibitTwiceAndEndingWhileNotInhibitedChangeNothing)
{
    StartWithFiles();
    HostInputLogClear();
    struct VolumeRecord *volume = hs.curVolume;

    EXPECT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(hs.inhibited, 0);
    // The same record, not an equal one: an end without an inhibition must not dismount and mount
    // again.
    EXPECT_EQ(hs.curVolume, volume);
    EXPECT_EQ(HostInputLogSize(), 0u);

    // Taken now because the inhibition drops the current volume; afterwards the node could not be
    // reached through hs to check that it left the DOS list.
    struct DosList *node = hs.curDosList;
    EXPECT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(hs.inhibited, 1);
    EXPECT_EQ(hs.curVolume, nullptr);
    EXPECT_FALSE(HostDosListContains(node));
    ASSERT_EQ(HostInputLogSize(), 1u);
    EXPECT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(hs.inhibited, 1);
    EXPECT_EQ(HostInputLogSize(), 1u) << "the second inhibit dismounts nothing";

    // Only the inhibit, the disk information and the format get through.
    EXPECT_EQ(Delete("keep"), 0);
    EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
    struct InfoData *info = HostAllocInfoData();
    // The disk information is still answered, but with ID_BUSY_DISK as the type, which tells
    // programs that the drive is there and taken.
    EXPECT_EQ(Do(ACTION_DISK_INFO, static_cast<SIPTR>(MKBADDR(info))), DOSTRUE);
    EXPECT_EQ(info->id_DiskType, ID_BUSY_DISK);
    HostFreeInfoData(info);

    // Any value but DOSTRUE ends it.
    EXPECT_EQ(Inhibit(1), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(hs.inhibited, 0);
    ASSERT_NE(hs.curVolume, nullptr);
    EXPECT_TRUE(HostDosListContains(hs.curDosList));
    struct HostInputRecord event = {};
    // Over the whole test there is one removal and one insertion, so neither the early end nor the
    // second inhibit told programs of a disk change.
    ASSERT_EQ(HostInputLogSize(), 2u);
    HostInputLogEntry(0, &event);
    EXPECT_EQ(event.hir_Class, IECLASS_DISKREMOVED);
    HostInputLogEntry(1, &event);
    EXPECT_EQ(event.hir_Class, IECLASS_DISKINSERTED);
    EXPECT_EQ(GetFile("keep"), Bytes(600, 2));
}

TEST_F(ChangeTest, DiskChangedWhileInhibitedIsMountedWhenItEnds)
{
    StartWithFiles();
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    // Cleared after the inhibit, whose own DISKREMOVED would otherwise be counted. The swap itself
    // must stay silent.
    HostInputLogClear();
    Remove();
    D64Image other = Formatted("other");
    other.AddFile("hello", Bytes(2000, 4));
    Insert(other);
    EXPECT_EQ(hs.curVolume, nullptr) << "no mount while inhibited";
    EXPECT_EQ(HostInputLogSize(), 0u);

    // The end of the inhibition mounts what is in the drive now. A handler that brought back what
    // it remembered would show the old name and still find "keep".
    ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    ASSERT_NE(hs.curVolume, nullptr);
    EXPECT_EQ(VolumeName(), "other");
    EXPECT_EQ(GetFile("hello"), Bytes(2000, 4));
    EXPECT_EQ(Open(ACTION_FINDINPUT, "keep"), nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
}

// A program that inhibits the drive right after changing files must find
// the changes on the disk.
TEST_F(ChangeTest, InhibitWritesWaitingChangesBeforeItAnswers)
{
    StartWithFiles();
    PutFile("new", Bytes(1000, 9));
    ASSERT_EQ(Delete("first"), DOSTRUE);
    ASSERT_EQ(Rename("last", "renamed"), DOSTRUE);
    ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, "after"), DOSTRUE);
    // Makes sure the changes really are waiting; had a write-back come first, the inhibit would
    // have nothing to prove.
    ASSERT_EQ(hs.dirWritePending, 1);

    HostDiskLogClear(unit);
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    EXPECT_EQ(hs.dirWritePending, 0);
    std::vector<ULONG> written = BlocksWritten();
    ASSERT_FALSE(written.empty());
    // The BAM has to go last, at block 357, with the directory already on the disk.
    EXPECT_EQ(written.back(), 357u) << "the directory, then the BAM";

    D64Image disk = OnDisk();
    std::vector<D64Image::Entry> dir = disk.Directory();
    // "new" was created while "first" still held slot 0, so it got the slot after "last". That
    // gives the order keep, renamed, new, with a gap at the front.
    ASSERT_EQ(dir.size(), 3u);
    EXPECT_EQ(dir[0].name, D64Image::HostName("keep"));
    EXPECT_EQ(dir[1].name, D64Image::HostName("renamed"));
    EXPECT_EQ(dir[2].name, D64Image::HostName("new"));
    EXPECT_EQ(disk.ReadFile("new"), Bytes(1000, 9));
    EXPECT_EQ(disk.ReadFile("renamed"), Bytes(300, 3));
    EXPECT_EQ(Copy(disk.Bam().subspan(144, 16)), D64Image::Padded(D64Image::HostName("after")));
    // The BAM holds exactly the sectors of the three chains.
    size_t used = 0;
    // The chains have 3, 2 and 4 sectors, 9 in all, so 655 of 664 must be free. 664 is the 683
    // sectors of the disk less the 19 of track 18. The count also catches the sector of "first" if
    // it stayed marked as used.
    for (const D64Image::Entry &e : dir)
        for (Ts ts : disk.ReadChain(e.first).sectors) {
            EXPECT_FALSE(disk.IsFree(ts.track, ts.sector)) << int(ts.track) << "/" << int(ts.sector);
            used++;
        }
    EXPECT_EQ(disk.FreeTotal(false), 664 - static_cast<int>(used));

    // Nothing is left for a write-back.
    HostDiskLogClear(unit);
    WriteBack();
    WriteBack();
    EXPECT_EQ(BlocksWritten(), std::vector<ULONG>{});
    // The volume was dropped, so the name and the file checked here come from what the inhibit
    // wrote.
    ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    EXPECT_EQ(VolumeName(), "after");
    EXPECT_EQ(GetFile("new"), Bytes(1000, 9));
    // And the write-back works as before.
    PutFile("later", Bytes(300, 8));
    WriteBack();
    EXPECT_EQ(OnDisk().ReadFile("later"), Bytes(300, 8));
}

// --- Format ---

TEST_F(ChangeTest, FormatRefusedUnlessInhibitedAndOnWriteProtectedDisks)
{
    D64Image disk = Formatted();
    disk.AddFile("keep", Bytes(600));
    Start(disk);
    HostDiskLogClear(unit);
    EXPECT_EQ(DoWithName(ACTION_FORMAT, "games"), 0);
    // Format demands an inhibited drive. Without one it must fail as in use and leave the volume
    // mounted, without inhibiting the drive on its own.
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    EXPECT_EQ(hs.inhibited, 0);
    ASSERT_NE(hs.curVolume, nullptr);

    // The same disk goes in again, now write-protected, and the drive is inhibited, so the
    // protection is the one reason left to refuse.
    Remove();
    Insert(disk, true);
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    EXPECT_EQ(DoWithName(ACTION_FORMAT, "games"), 0);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(BlocksWritten(), std::vector<ULONG>{});
    EXPECT_EQ(DiskBytes(), disk.Data());
    ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    EXPECT_EQ(GetFile("keep"), Bytes(600));
}

TEST_F(ChangeTest, FormatWritesTheNewBamAndAnEmptyDirectoryOnly)
{
    const struct {
        const char *arg; // nullptr: Arg1 0
        const char *volume;
        bool swapDisk; // the disk is changed while inhibited, before the format
    } cases[] = {
        {"Games", "Games", false},
        {nullptr, "", false},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop", true},
    };
    D64Image old = Formatted("old");
    old.AddFile("keep", Bytes(5000, 6));
    // An ID unlike the one format writes, so that a leftover of the old BAM would show. The bytes
    // checked below have 'Y', 'Y' in its place.
    old.SetDiskId({'Q', 'Z'});
    Start(old);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
        // The format must go to the disk that is in the drive, not to the one that was there when
        // the inhibition began. The old disk comes back with its file, so "keep" has to vanish
        // once more.
        if (c.swapDisk) {
            Remove();
            Insert(old);
        }
        ByteVec before = DiskBytes();
        HostDiskLogClear(unit);
        ASSERT_EQ(DoWithName(ACTION_FORMAT, c.arg), DOSTRUE);
        EXPECT_EQ(res2, 0);
        // Two blocks and no more: the BAM at 18/0 is block 357 and the first directory sector at
        // 18/1 is 358. The data sectors are not cleared, which makes this a quick format.
        EXPECT_EQ(BlocksWritten(), (std::vector<ULONG>{357, 358}));

        // The expected disk is built from the bytes before the format, so old file contents are
        // part of the comparison.
        D64Image expected = D64Image::FromBytes(before);
        expected.Format(c.volume);
        EXPECT_EQ(DiskBytes(), expected.Data()) << "BAM and 18/1 as formatted; every other sector kept";
        D64Image disk = OnDisk();
        // Spelled out as bytes once, so that this check does not lean on the image reader's own
        // conversion. A capital G is 0xC7, the small letters are 0x41 and up, and 0xA0 pads the
        // name to 16.
        if (std::string(c.volume) == "Games") {
            EXPECT_EQ(Copy(disk.Bam().subspan(144, 16)),
                      (ByteVec{0xC7, 0x41, 0x4D, 0x45, 0x53, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0}));
            EXPECT_EQ(Copy(disk.Bam().subspan(160, 11)), (ByteVec{0xA0, 0xA0, 'Y', 'Y', 0xA0, '2', 'A', 0xA0, 0xA0, 0xA0, 0xA0}));
        }
        // An empty directory sector: a next track of 0 ends the chain, and 0xFF beside it says
        // that the whole sector counts.
        ByteVec dir(256, 0);
        dir[1] = 0xFF;
        EXPECT_EQ(Copy(disk.Sector(18, 1)), dir);
        EXPECT_EQ(hs.curVolume, nullptr) << "the new disk is mounted when the inhibition ends";

        ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
        ASSERT_NE(hs.curVolume, nullptr);
        EXPECT_EQ(VolumeName(), c.volume);
        struct InfoData *info = HostAllocInfoData();
        EXPECT_EQ(Do(ACTION_INFO, 0, static_cast<SIPTR>(MKBADDR(info))), DOSTRUE);
        EXPECT_EQ(info->id_NumBlocks - info->id_NumBlocksUsed, 664);
        HostFreeInfoData(info);
        EXPECT_EQ(Open(ACTION_FINDINPUT, "keep"), nullptr);
        EXPECT_NE(Listing().find("664 BLOCKS FREE."), std::string::npos);
    }
}

TEST_F(ChangeTest, FormatReportsAFailedWrite)
{
    StartWithFiles();
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    // One block fails at a time. The count of 0 at the end of a turn lifts the fault again;
    // otherwise the second turn would fail at 357 already and say nothing about 358.
    for (ULONG block : {357u, 358u}) {
        SCOPED_TRACE(block);
        HostDiskFailBlock(unit, block, HOST_FAULT_WRITE, HOST_FAULT_ALWAYS);
        EXPECT_EQ(DoWithName(ACTION_FORMAT, "games"), 0);
        EXPECT_EQ(res2, ABORT_DISK_ERROR);
        HostDiskFailBlock(unit, block, HOST_FAULT_WRITE, 0);
    }
    // An empty drive has its own error, even with the drive inhibited, and ending the inhibition
    // then succeeds without mounting anything.
    Remove();
    EXPECT_EQ(DoWithName(ACTION_FORMAT, "games"), 0);
    EXPECT_EQ(res2, ERROR_NO_DISK);
    EXPECT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    EXPECT_EQ(hs.curVolume, nullptr);
}

} // namespace

namespace {

// A file being written when the drive is inhibited: the sectors its writes
// took must be on the disk's BAM when the inhibit answers, or the remount
// re-reads a BAM in which they are free and the next file overwrites them.
TEST_F(ChangeTest, WriterAcrossAnInhibitKeepsItsSectors)
{
    StartWithFiles();
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "big");
    ASSERT_NE(fh, nullptr) << res2;
    // Settles the new entry on the disk first, so the sectors taken by the write that follows are
    // what the inhibit has to save.
    WriteBack();
    ASSERT_EQ(Write(fh, Bytes(5000, 7)), 5000);
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    D64Image during = OnDisk();
    std::vector<D64Image::Ts> chain = during.ReadChain(during.Find("big").first).sectors;
    // 5000 bytes at 254 a sector make 19.7, so 20 sectors.
    EXPECT_EQ(chain.size(), 20u);
    for (const D64Image::Ts &ts : chain)
        EXPECT_FALSE(during.IsFree(ts.track, ts.sector)) << int(ts.track) << "/" << int(ts.sector);
    ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    ASSERT_EQ(End(fh), DOSTRUE);
    // As large as "big", so it would run into that file's sectors if the remount had read them as
    // free.
    PutFile("other", Bytes(5000, 9));
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.ReadFile("big"), Bytes(5000, 7));
    EXPECT_EQ(disk.ReadFile("other"), Bytes(5000, 9));
}

// A disk copier inhibits the drive while another program lets go of its
// lock and closes a file it grew: both are answered at once, and the close
// reaches the file's own disk when the inhibit ends. The file was left
// unclosed by whatever wrote it, so the closed bit is what waits.
TEST_F(ChangeTest, LockAndFileReleasedWhileInhibitedAreRecordedOnTheirDisk)
{
    D64Image start = Formatted();
    start.AddFile("keep", Bytes(600, 2), D64Image::kPrg);
    Start(start);
    struct DosList *node = hs.curDosList;
    BPTR root = Locate("");
    ASSERT_NE(root, 0u);
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "keep");
    ASSERT_NE(fh, nullptr) << res2;
    ASSERT_EQ(Seek(fh, 0, OFFSET_END), 0);
    ASSERT_EQ(Write(fh, Bytes(400, 8)), 400);
    ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
    const ByteVec during = DiskBytes();
    EXPECT_EQ(OnDisk().Find("keep").blocks, 4) << "the count follows the chain before any close";
    EXPECT_EQ(OnDisk().Find("keep").type, D64Image::kPrg) << "the close has not been recorded yet";

    EXPECT_EQ(Do(ACTION_FREE_LOCK, static_cast<SIPTR>(root)), DOSTRUE);
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_TRUE(HostDosListContains(node)) << "the volume waits for the inhibit's end";
    EXPECT_EQ(hs.curVolume, nullptr);
    EXPECT_EQ(DiskBytes(), during) << "nothing reaches the drive while it is inhibited";

    ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
    EXPECT_EQ(hs.curDosList, node) << "the disk took its volume over";
    EXPECT_EQ(reinterpret_cast<struct VolumeRecord *>(hs.curVolume)->vr_LockList, 0u);
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.Find("keep").blocks, 4);
    EXPECT_EQ(disk.Find("keep").type, 0x82);
    ByteVec expected = Bytes(600, 2);
    ByteVec added = Bytes(400, 8);
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(disk.ReadFile("keep"), expected);
    // Out of the drive with no locks, the volume goes as any other.
    Remove();
    EXPECT_FALSE(HostDosListContains(node));
}

// The close waits for its own disk only: another disk in the drive when the
// inhibit ends, or the disk reformatted under the same name meanwhile, is
// left exactly as it is.
class CloseWhileInhibited : public ChangeTest {
protected:
    void Run(bool reformat)
    {
        StartWithFiles();
        struct DosList *node = hs.curDosList;
        struct FileHandle *fh = Open(ACTION_FINDUPDATE, "keep");
        ASSERT_NE(fh, nullptr) << res2;
        // Written from the start of the file, 1000 bytes replace the 600 and go on past them. The
        // file grows from 3 blocks to 4, which gives the close something to record.
        ASSERT_EQ(Write(fh, Bytes(1000, 8)), 1000);
        ASSERT_EQ(Inhibit(DOSTRUE), DOSTRUE);
        if (reformat) {
            // "test" is the name the disk already has, so the name alone cannot tell the handler
            // that this is no longer the disk the file was on.
            BSTR name = HostAllocBSTR("test");
            ASSERT_EQ(Do(ACTION_FORMAT, static_cast<SIPTR>(name)), DOSTRUE) << res2;
            HostFreeBSTR(name);
        } else {
            Remove();
            // This disk has a "keep" in its directory too. A close applied by name to whatever
            // disk is in the drive would change its entry, and the comparison with before would
            // fail.
            D64Image other = Formatted("other");
            other.AddFile("keep", Bytes(600, 2));
            Insert(other);
        }
        // Taken after the swap or format and before the close, so any difference later is the
        // close's doing.
        const ByteVec before = DiskBytes();
        EXPECT_EQ(End(fh), DOSTRUE);
        ASSERT_EQ(Inhibit(DOSFALSE), DOSTRUE);
        if (!reformat) {
            EXPECT_FALSE(HostDosListContains(node)) << "the volume retired with its close";
        }
        WriteBack();
        EXPECT_EQ(DiskBytes(), before);
        if (reformat) {
            EXPECT_EQ(Open(ACTION_FINDINPUT, "keep"), nullptr);
            EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
        } else {
            EXPECT_EQ(GetFile("keep"), Bytes(600, 2));
        }
        // Gone with the volume, the close never turns up later either.
        Remove();
        // Takes the disk out and in once more: a close that was kept instead of dropped would have
        // another chance to be written at this mount.
        Insert(D64Image::FromBytes(before));
        WriteBack();
        EXPECT_EQ(DiskBytes(), before);
    }
};

TEST_F(CloseWhileInhibited, AnotherDiskInTheDriveAtTheEnd) { Run(false); }
TEST_F(CloseWhileInhibited, TheDiskReformattedUnderItsName) { Run(true); }

// A close that waits for its disk while a twin holds the volume, and the
// disk comes back first under another name and has the file grown and
// closed there: when the disk at last takes the old volume over, the close
// records the block count the chain has now, not the one it took down.
TEST_F(ChangeTest, CloseWaitingForItsDiskNeverUndoesALaterClose)
{
    const D64Image twin = StartWithTwin();
    struct DosList *node = hs.curDosList;
    BPTR root = Locate(""); // keeps the volume known while its disks change
    ASSERT_NE(root, 0u);
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "keep");
    ASSERT_NE(fh, nullptr) << res2;
    ASSERT_EQ(Seek(fh, 0, OFFSET_END), 0);
    ASSERT_EQ(Write(fh, Bytes(400, 8)), 400); // 4 blocks
    WriteBack();
    const ByteVec grown = DiskBytes();
    Remove();
    Insert(twin);
    ASSERT_EQ(hs.curDosList, node) << "the twin took the volume over";
    EXPECT_EQ(End(fh), DOSTRUE) << "the close waits for its own disk";
    ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, "beta"), DOSTRUE);
    WriteBack();
    const ByteVec twinBytes = DiskBytes();

    Remove();
    Insert(D64Image::FromBytes(grown));
    ASSERT_NE(hs.curDosList, node) << "another volume, of the name alpha";
    EXPECT_EQ(OnDisk().Find("keep").blocks, 4) << "the write before the disk left recorded the count";
    fh = Open(ACTION_FINDUPDATE, "keep");
    ASSERT_NE(fh, nullptr) << res2;
    ASSERT_EQ(Seek(fh, 0, OFFSET_END), 0);
    ASSERT_EQ(Write(fh, Bytes(300, 9)), 300); // 6 blocks
    ASSERT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_EQ(OnDisk().Find("keep").blocks, 6);
    const ByteVec later = DiskBytes();

    Remove();
    Insert(D64Image::FromBytes(twinBytes));
    ASSERT_EQ(hs.curDosList, node);
    ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, "alpha"), DOSTRUE);
    WriteBack();
    Remove();
    Insert(D64Image::FromBytes(later));
    ASSERT_EQ(hs.curDosList, node) << "the disk took its old volume over";
    WriteBack();
    D64Image disk = OnDisk();
    EXPECT_EQ(disk.Find("keep").blocks, 6);
    EXPECT_EQ(disk.ReadChain(disk.Find("keep").first).sectors.size(), 6u);
    ByteVec expected = Bytes(600, 2);
    for (const ByteVec &added : {Bytes(400, 8), Bytes(300, 9)})
        expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(disk.ReadFile("keep"), expected);
    FreeLock(root);
}

// A close that waits for its disk while a twin holds the volume may never be
// recorded: the volume can go before the disk comes back, or the disk come
// back under a volume of another name and have the file renamed there, after
// which it no longer recognises the disk even when the disk takes the old
// volume over again. The disk must still agree with its chains.
class CloseNeverRecorded : public ChangeTest {
protected:
    void Run(bool retire)
    {
        const D64Image twin = StartWithTwin();
        struct DosList *node = hs.curDosList;
        BPTR root = retire ? 0 : Locate(""); // keeps the volume known while its disks change
        struct FileHandle *fh = Open(ACTION_FINDUPDATE, "keep");
        ASSERT_NE(fh, nullptr) << res2;
        ASSERT_EQ(Seek(fh, 0, OFFSET_END), 0);
        ASSERT_EQ(Write(fh, Bytes(400, 8)), 400); // 4 blocks
        WriteBack();
        D64Image grown = OnDisk();
        Remove();
        Insert(twin);
        ASSERT_EQ(hs.curDosList, node) << "the twin took the volume over";
        EXPECT_EQ(End(fh), DOSTRUE) << "the close waits for its own disk";
        if (retire) {
            Remove();
            EXPECT_FALSE(HostDosListContains(node)) << "the volume went with its close";
            Insert(grown);
        } else {
            ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, "beta"), DOSTRUE);
            WriteBack();
            Remove();
            Insert(grown);
            ASSERT_NE(hs.curDosList, node) << "a volume of its own name";
            ASSERT_EQ(Rename("keep", "kept"), DOSTRUE);
            ASSERT_EQ(DoWithName(ACTION_RENAME_DISK, "beta"), DOSTRUE);
            WriteBack();
            const D64Image renamed = OnDisk();
            Remove();
            Insert(renamed);
            ASSERT_EQ(hs.curDosList, node) << "the disk took the old volume over";
        }
        WriteBack();
        const D64Image disk = OnDisk();
        const D64Image::Entry entry = disk.Find(retire ? "keep" : "kept");
        EXPECT_EQ(entry.blocks, 4);
        EXPECT_EQ(disk.ReadChain(entry.first).sectors.size(), 4u);
        if (root)
            FreeLock(root);
    }
};

TEST_F(CloseNeverRecorded, TheVolumeRetiresFirst) { Run(true); }
TEST_F(CloseNeverRecorded, TheFileIsRenamedUnderAnotherVolume) { Run(false); }

} // namespace
