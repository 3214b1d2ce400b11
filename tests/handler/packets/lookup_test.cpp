// Object lookup through packets to the real handler: how names are prepared
// and searched, the virtual files, the locks granted, and the sizes found by
// walking a file's sector chain.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "format.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

using Ts = D64Image::Ts;

// Packs a sector's place into one number, the form in which a file's lock carries its key: track
// 17, sector 6 gives 17 * 256 + 6 = 4358. Sector numbers stay below 256, so two places cannot
// share a key.
LONG TsKey(Ts ts) { return ts.track * 256 + ts.sector; }

// A directory entry for a chain laid out by the test.
void AddEntry(D64Image &disk, const char *name, Ts first, uint16_t blocks, uint8_t type = 0x82)
{
    // Writes only the directory entry. The chain must already be on the image, and the block count
    // is stored as given, so a test can make it disagree with the chain on purpose.
    D64Image::Entry e;
    e.type = type;
    e.name = D64Image::HostName(name);
    e.first = first;
    e.blocks = blocks;
    disk.AddEntry(e);
}

// Turns the BCPL pointer of a lock into an address. A lock of 0 gives a null pointer, so the tests
// check the lock before they read through this.
const struct FileLock *LockOf(BPTR lock) { return static_cast<const struct FileLock *>(BADDR(lock)); }

class LookupTest : public Scenario {
protected:
    // An open packet whose answer alone matters; a handle it gives is kept
    // by the fixture.
    SIPTR OpenAnswer(LONG mode, const char *name) { return Open(mode, name) ? DOSTRUE : DOSFALSE; }
};

TEST_F(LookupTest, NamesAndVirtualFiles)
{
    D64Image disk = Formatted("work");
    // The expected keys come from the image's own layout before the handler starts, so they do not
    // depend on what the handler finds.
    const LONG hello = TsKey(disk.AddFile("Hello", Bytes(10)).first);
    // Sixteen characters fill the name field of an entry. The twenty-character name in the table
    // below is cut to these sixteen and so finds this file.
    const LONG longName = TsKey(disk.AddFile("ABCDEFGHIJKLMNOP", Bytes(300)).first);
    Start(disk);

    // No track and sector add up to a negative number, so this cannot be mistaken for a file's
    // key.
    const LONG none = -1;
    // The rows run in order against one handler and depend on it: a name with a slash is refused
    // before nameBuf is written, so those two rows expect the name the row above them left there.
    // A granted lock answers with ERROR_NO_FREE_STORE in res2, so res2 alone does not tell success
    // from failure; the lock does.
    struct Case {
        const char *name; // nullptr: no name at all
        LONG access;
        LONG key; // none: refused with res2
        SIPTR res2;
        const char *nameBuf; // afterwards
    } cases[] = {
        {"DF0:Hello", SHARED_LOCK, hello, ERROR_NO_FREE_STORE, "Hello"},
        {":Hello", SHARED_LOCK, hello, ERROR_NO_FREE_STORE, "Hello"},
        {"Hello", EXCLUSIVE_LOCK, hello, ERROR_NO_FREE_STORE, "Hello"},
        {"HELLO", SHARED_LOCK, hello, ERROR_NO_FREE_STORE, "HELLO"},
        {"hello", 0, hello, ERROR_NO_FREE_STORE, "hello"}, // any other access counts as shared
        {"a:b:Hello", SHARED_LOCK, none, ERROR_OBJECT_NOT_FOUND, "b:Hello"},
        {"Nope", SHARED_LOCK, none, ERROR_OBJECT_NOT_FOUND, "Nope"},
        {"ABCDEFGHIJKLMNOPQRST", SHARED_LOCK, longName, ERROR_NO_FREE_STORE, "ABCDEFGHIJKLMNOP"},
        {"work/Hello", SHARED_LOCK, none, ERROR_INVALID_COMPONENT_NAME, "ABCDEFGHIJKLMNOP"},
        {"/", SHARED_LOCK, none, ERROR_INVALID_COMPONENT_NAME, "ABCDEFGHIJKLMNOP"},
        {"", SHARED_LOCK, KEY_ROOT, ERROR_NO_FREE_STORE, ""},
        {"DF0:", SHARED_LOCK, KEY_ROOT, ERROR_NO_FREE_STORE, ""},
        {nullptr, SHARED_LOCK, KEY_ROOT, ERROR_NO_FREE_STORE, ""},
        {"", EXCLUSIVE_LOCK, none, ERROR_OBJECT_IN_USE, ""},
        {"DF0:", EXCLUSIVE_LOCK, none, ERROR_OBJECT_IN_USE, ""},
        {"$D64", EXCLUSIVE_LOCK, KEY_IMAGE, ERROR_NO_FREE_STORE, "$D64"},
        {"DF0:$", SHARED_LOCK, KEY_LISTING, ERROR_NO_FREE_STORE, "$"},
        {"DISK.INFO", SHARED_LOCK, KEY_ICON, ERROR_NO_FREE_STORE, "DISK.INFO"},
        {"$Opt", EXCLUSIVE_LOCK, KEY_OPTIMIZE, ERROR_NO_FREE_STORE, "$Opt"},
        {"$foo", SHARED_LOCK, none, ERROR_OBJECT_NOT_FOUND, "$foo"},
        {"$$", SHARED_LOCK, none, ERROR_OBJECT_NOT_FOUND, "$$"},
        {"Disk.inf", SHARED_LOCK, none, ERROR_OBJECT_NOT_FOUND, "Disk.inf"},
    };
    for (const Case &c : cases) {
        // A std::string must not be built from a null pointer, and one row has no name at all.
        const std::string what = c.name ? c.name : "(no name)";
        BPTR lock = Locate(c.name, c.access);
        EXPECT_EQ(res2, c.res2) << what;
        EXPECT_STREQ(hs.nameBuf, c.nameBuf) << what;
        // A refused row has no lock to look into, so it ends here.
        if (c.key == none) {
            EXPECT_EQ(lock, 0u) << what;
            continue;
        }
        ASSERT_NE(lock, 0u) << what;
        EXPECT_EQ(LockOf(lock)->fl_Key, c.key) << what;
        // The lock keeps the access as it was asked for: the row with access 0 is treated as
        // shared, yet reads back 0.
        EXPECT_EQ(LockOf(lock)->fl_Access, c.access) << what;
        EXPECT_EQ(LockOf(lock)->fl_Volume, MKBADDR(hs.curDosList)) << what;
        // Each lock goes before the next row. Otherwise the shared locks of the first two rows
        // would make the exclusive one of the third fail.
        FreeLock(lock);
    }
    // An empty list shows that the refused rows left no lock behind either.
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
}

TEST_F(LookupTest, FileLocksConflictVirtualOnesNever)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(10));
    Start(disk);

    BPTR shared = Locate("Hello", SHARED_LOCK);
    ASSERT_NE(shared, 0u);
    // The other spelling reaches the same file, so this counts as a second shared lock on it and
    // not as a lock on something else.
    BPTR second = Locate("hello", SHARED_LOCK);
    EXPECT_NE(second, 0u);
    // Two shared locks are held here, and both have to go before the exclusive one is granted
    // below.
    EXPECT_EQ(Locate("Hello", EXCLUSIVE_LOCK), 0u);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    FreeLock(shared);
    FreeLock(second);

    BPTR exclusive = Locate("Hello", EXCLUSIVE_LOCK);
    ASSERT_NE(exclusive, 0u);
    // 0 stands for any access value that is neither of the two known ones; it counts as shared and
    // is refused like it.
    const LONG accesses[] = {SHARED_LOCK, EXCLUSIVE_LOCK, 0};
    for (LONG access : accesses) {
        EXPECT_EQ(Locate("Hello", access), 0u) << access;
        EXPECT_EQ(res2, ERROR_OBJECT_IN_USE) << access;
    }
    FreeLock(exclusive);

    std::vector<BPTR> virtualLocks;
    // Each virtual file is asked for twice, and all six exclusive locks are held together until
    // the loop below. A conflict check on virtual keys would refuse the second of each pair.
    for (const char *name : {"$d64", "$D64", "$", "$", "Disk.info", "Disk.info"}) {
        virtualLocks.push_back(Locate(name, EXCLUSIVE_LOCK));
        EXPECT_NE(virtualLocks.back(), 0u) << name;
    }
    for (BPTR lock : virtualLocks)
        FreeLock(lock);
}

TEST_F(LookupTest, OpenPacketsRefuseTheRootAndSlashes)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(10));
    Start(disk);
    const std::vector<uint8_t> before = DiskBytes();

    const struct {
        const char *name;
        SIPTR res2;
    } names[] = {
        {"", ERROR_OBJECT_WRONG_TYPE},
        {"DF0:", ERROR_OBJECT_WRONG_TYPE},
        {"work/Hello", ERROR_INVALID_COMPONENT_NAME},
        {"New/", ERROR_INVALID_COMPONENT_NAME},
    };
    // All three ways to open are tried, because output and update would create a missing name:
    // "New/" must be refused for its slash before any creation starts.
    for (LONG mode : {ACTION_FINDINPUT, ACTION_FINDUPDATE, ACTION_FINDOUTPUT})
        for (const auto &n : names) {
            EXPECT_EQ(OpenAnswer(mode, n.name), DOSFALSE) << mode << " " << n.name;
            EXPECT_EQ(res2, n.res2) << mode << " " << n.name;
        }
    // Still the one file from the setup, so none of the twelve refused opens made an entry.
    EXPECT_EQ(hs.entryCount, 1);
    EXPECT_EQ(hs.dirWritePending, 0);
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
    // Gives a wrongly scheduled write the chance to reach the disk before the bytes are compared.
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);
}

TEST_F(LookupTest, EntriesHideVirtualFilesOfTheirName)
{
    D64Image disk = Formatted();
    // An ordinary file with the listing's name. Its 300 bytes tell it apart from the generated
    // listing by size as well as by key.
    const LONG listing = TsKey(disk.AddFile("$", Bytes(300)).first);
    const LONG icon = TsKey(disk.AddFile("Disk.info", Bytes(20)).first);
    Start(disk);

    const struct {
        const char *name;
        LONG key;
        ULONG size;
    } cases[] = {
        {"$", listing, 300},
        {"DF0:disk.INFO", icon, 20},
        {"$d64", KEY_IMAGE, HOST_D64_SIZE}, // no entry of this name
    };
    // Locate and open are both checked, since each has to prefer a real entry over the virtual
    // file. The second row also shows that case and the device prefix make no difference to that.
    for (const auto &c : cases) {
        BPTR lock = Locate(c.name);
        ASSERT_NE(lock, 0u) << c.name;
        EXPECT_EQ(LockOf(lock)->fl_Key, c.key) << c.name;
        FreeLock(lock);

        struct FileHandle *fh = Open(ACTION_FINDINPUT, c.name);
        ASSERT_NE(fh, nullptr) << c.name << ": " << res2;
        EXPECT_EQ(LockOf(Record(fh)->of_Lock)->fl_Key, c.key) << c.name;
        EXPECT_EQ(Record(fh)->of_Size, c.size) << c.name;
        EXPECT_EQ(End(fh), DOSTRUE);
    }
}

TEST_F(LookupTest, DeletedAndEmptySlotsArePassedOver)
{
    D64Image disk = Formatted();
    // Three dead entries named Hello before the live one: an empty slot that
    // kept its name, a DEL and a locked DEL.
    D64Image::Entry emptied = disk.AddFile("Hello", Bytes(10));
    // The four files named Hello differ in length (10, 20, 30 and 40 bytes), so the size found
    // later tells which entry was taken.
    disk.AddFile("Hello", Bytes(20), D64Image::kClosed | D64Image::kDel);
    disk.AddFile("Hello", Bytes(30), D64Image::kClosed | D64Image::kLocked | D64Image::kDel);
    const LONG live = TsKey(disk.AddFile("Hello", Bytes(40)).first);
    disk.AddFile("Gone", Bytes(50), D64Image::kClosed | D64Image::kDel);
    disk.AddFile("Last", Bytes(5)); // keeps the dead slots inside the table
    // Byte 2 of a slot is the file type, and 0 there marks the slot empty. Name, first sector and
    // block count stay, so a search that compared names alone would stop here.
    disk.Slot(emptied.sector, emptied.slot)[2] = 0;
    Start(disk);
    // Four times Hello, then Gone and Last: dead slots count as entries as long as a live one
    // follows them.
    ASSERT_EQ(hs.entryCount, 6);

    BPTR lock = Locate("Hello");
    ASSERT_NE(lock, 0u) << res2;
    EXPECT_EQ(LockOf(lock)->fl_Key, live);
    FreeLock(lock);
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "hello");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Record(fh)->of_Size, 40u);
    // The index counts the dead slots too: 0 to 2 are the dead ones, 3 is the live file.
    EXPECT_EQ(Record(fh)->of_DirIndex, 3);
    EXPECT_EQ(End(fh), DOSTRUE);

    // The DEL entry is no file: found only as an entry of its own.
    lock = Locate("Gone");
    ASSERT_NE(lock, 0u) << res2;
    // The class bits tell this key from one made of a track and sector, so a lock on such an entry
    // is not taken for a lock on a file's chain.
    EXPECT_EQ(LockOf(lock)->fl_Key & KEY_CLASS_MASK, KEY_ENTRY);
    FreeLock(lock);
}

TEST_F(LookupTest, OptCompactsAtOnceAndWritesBackASecondLater)
{
    D64Image disk = Formatted();
    disk.AddFile("First", Bytes(10));
    D64Image::Entry emptied = disk.AddFile("Emptied", Bytes(10));
    disk.AddFile("Dead", Bytes(10), D64Image::kClosed | D64Image::kDel);
    disk.AddFile("Last", Bytes(10));
    // Only this slot is really empty. Dead has type DEL, which is still an entry, so four entries
    // become three.
    disk.Slot(emptied.sector, emptied.slot)[2] = 0;
    Start(disk);
    ASSERT_EQ(hs.entryCount, 4);
    const std::vector<uint8_t> before = DiskBytes();

    // Locating the name is what runs the compaction; nothing has to be opened or read.
    BPTR lock = Locate("DF0:$OPT", SHARED_LOCK);
    ASSERT_NE(lock, 0u) << res2;
    EXPECT_EQ(LockOf(lock)->fl_Key, KEY_OPTIMIZE);
    ASSERT_EQ(hs.entryCount, 3) << "only the empty slot goes";
    char name[NAME_CHARS + 1];
    // The entries behind the gap move up by one and keep their order: Dead goes from index 2 to 1,
    // Last from 3 to 2.
    PetsciiToAscii(name, hs.dirTable[1].dir_Name, NAME_CHARS);
    EXPECT_STREQ(name, "Dead");
    PetsciiToAscii(name, hs.dirTable[2].dir_Name, NAME_CHARS);
    EXPECT_STREQ(name, "Last");
    EXPECT_EQ(DiskBytes(), before) << "the directory waits for the write-back";
    FreeLock(lock);

    WriteBack();
    std::vector<D64Image::Entry> dir = OnDisk().Directory();
    ASSERT_EQ(dir.size(), 3u);
    EXPECT_EQ(dir[0].name, D64Image::HostName("First"));
    EXPECT_EQ(dir[1].name, D64Image::HostName("Dead"));
    EXPECT_EQ(dir[2].name, D64Image::HostName("Last"));
    EXPECT_EQ(dir[2].slot, 2);
    // Only the entry moved. Its first sector went with it, so the contents are still found.
    EXPECT_EQ(OnDisk().ReadFile("Last"), Bytes(10));
}

TEST_F(LookupTest, OptOnReadOnlyVolumeChangesNothing)
{
    D64Image disk = Formatted();
    disk.AddFile("First", Bytes(10));
    disk.AddFile("Dead", Bytes(10), D64Image::kClosed | D64Image::kDel);
    disk.AddFile("Last", Bytes(10));
    // The second argument makes the disk write-protected; the line below makes sure the handler
    // saw it.
    Start(disk, true);
    ASSERT_EQ(hs.readOnly, 1);

    EXPECT_EQ(Locate("$opt"), 0u);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "$opt"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(hs.entryCount, 3);
    // Dead is still second, so the table in memory was not rearranged before the refusal.
    EXPECT_EQ(hs.dirTable[1].dir_Type, D64Image::kClosed | D64Image::kDel);
    EXPECT_EQ(hs.dirWritePending, 0);
}

// Sizes and block counts from the chain, never from the entry's count.
TEST_F(LookupTest, ChainWalkSizes)
{
    D64Image disk = Formatted();
    // A sector holds 254 data bytes after its two link bytes. In the last one byte 0 is 0 and byte
    // 1 is the index of the last byte used, so n bytes there give n + 1. Three has 554 = 254 + 254
    // + 46 bytes and ends with 47. TwoEndingOne is written with 2 there; set to 1, the second
    // sector holds nothing and 254 bytes remain. A mark of 0 also counts as nothing, not as minus
    // one.
    struct Case {
        const char *name;
        size_t bytes;  // written as a chain
        int lastMark;  // then byte 1 of the last sector, -1: as written
        uint8_t type;
        ULONG size;
        UWORD blocks;
        Ts first;
    } cases[] = {
        {"Empty", 0, -1, 0x82, 0, 1, {}},
        {"Full", 254, -1, 0x82, 254, 1, {}},
        {"OneEndingZero", 10, 0, 0x82, 0, 1, {}}, // no data bytes, as other tools leave REL files
        {"TwoEndingOne", 255, 1, 0x82, 254, 2, {}},
        {"TwoEndingZero", 255, 0, 0x82, 254, 2, {}},
        {"Three", 554, -1, 0x82, 554, 3, {}},
        {"Rel", 300, -1, 0x84, 300, 2, {}},
        {"Unclosed", 10, -1, 0x01, 10, 1, {}},
    };
    // The rows are not const here, because each one records where its chain begins for the checks
    // below.
    for (Case &c : cases) {
        std::vector<Ts> chain = disk.WriteChain(Bytes(c.bytes));
        if (c.lastMark >= 0)
            disk.Sector(chain.back().track, chain.back().sector)[1] = static_cast<uint8_t>(c.lastMark);
        // 99 blocks is wrong for each of these chains, which have one to three, so a right count
        // can only come from walking the chain.
        AddEntry(disk, c.name, chain.front(), 99, c.type);
        c.first = chain.front();
    }
    Start(disk);

    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        struct FileHandle *fh = Open(ACTION_FINDINPUT, c.name);
        ASSERT_NE(fh, nullptr) << c.name << ": " << res2;
        const struct OpenFile *f = Record(fh);
        EXPECT_EQ(f->of_Size, c.size) << c.name;
        EXPECT_EQ(f->of_StartSize, c.size) << c.name;
        EXPECT_EQ(f->of_Blocks, c.blocks) << c.name;
        EXPECT_EQ(f->of_FirstTrack, c.first.track) << c.name;
        EXPECT_EQ(f->of_FirstSector, c.first.sector) << c.name;
        EXPECT_EQ(f->of_CurTrack, c.first.track) << c.name;
        EXPECT_EQ(f->of_CurSector, c.first.sector) << c.name;
        // The entries were added in the order of the table, so the row number is also the
        // directory index.
        EXPECT_EQ(static_cast<size_t>(f->of_DirIndex), i) << c.name;
        EXPECT_EQ(f->of_Pos, 0u) << c.name;
        EXPECT_EQ(f->of_CurOffset, 0) << c.name;
        EXPECT_EQ(LockOf(f->of_Lock)->fl_Key, TsKey(c.first)) << c.name;
        EXPECT_EQ(End(fh), DOSTRUE);
    }
}

TEST_F(LookupTest, ChainsThatCannotBeFollowedAreNotFound)
{
    D64Image disk = Formatted();
    struct Case {
        const char *name;
        uint8_t track, sector; // the link of the chain's last sector
        bool toFirst;          // the link instead goes back to the first sector
    } cases[] = {
        {"Circle", 0, 0, true},
        {"Track36", 36, 0, false},
        {"Sector21", 17, 21, false}, // track 17 has sectors 0-20
        {"Track30", 30, 18, false},   // track 30 has sectors 0-17
    };
    for (const Case &c : cases) {
        // 600 bytes take three sectors (254 + 254 + 92), so the bad link comes after two good ones
        // and is met only by a walk to the end.
        std::vector<Ts> chain = disk.WriteChain(Bytes(600));
        AddEntry(disk, c.name, chain.front(), 3);
        // A walk that only looked for an end mark would go round this chain for ever.
        if (c.toFirst)
            disk.SetLink(chain.back().track, chain.back().sector, chain.front().track, chain.front().sector);
        else
            disk.SetLink(chain.back().track, chain.back().sector, c.track, c.sector);
    }
    // A one-sector circle as well.
    std::vector<Ts> self = disk.WriteChain(Bytes(10));
    // The link's track is not 0, so the sector no longer counts as the last one and leads back to
    // itself.
    disk.SetLink(self[0].track, self[0].sector, self[0].track, self[0].sector);
    AddEntry(disk, "Self", self[0], 1);
    Start(disk);

    // A broken chain gives the same answer as a missing name, for a lock as well as for an open.
    for (const char *name : {"Circle", "Track36", "Sector21", "Track30", "Self"}) {
        EXPECT_EQ(Locate(name), 0u) << name;
        EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND) << name;
        EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, name), DOSFALSE) << name;
        EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND) << name;
    }
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
}

} // namespace
