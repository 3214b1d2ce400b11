// Opening, creating, emptying and closing files through packets to the real
// handler, with the disk read back by the independent image reader after the
// write-back.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <devices/trackdisk.h>
#include <host/host.h>

#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;
using Ts = D64Image::Ts;

// The key a file's lock should carry: a chain that starts at track 17, sector 6 has 17 * 256 + 6 =
// 4358.
LONG TsKey(Ts ts) { return ts.track * 256 + ts.sector; }

// Follows the handle to the handler's record in fh_Arg1 and from there to the lock, whose key
// names the object that was really opened. Use it only on a handle that is still open.
LONG KeyOf(const struct FileHandle *fh)
{
    const struct OpenFile *f = reinterpret_cast<const struct OpenFile *>(fh->fh_Arg1);
    return static_cast<const struct FileLock *>(BADDR(f->of_Lock))->fl_Key;
}

// Brings the two bytes of an entry into the form the image reader uses, so both sides can be
// compared directly.
Ts FirstOf(const struct DirEntry &e) { return Ts{e.dir_FirstTrack, e.dir_FirstSector}; }

// The BAM agrees with the files' chains: every sector of a chain used, every
// other sector off track 18 free, and each track's count that of its bits.
void ExpectBamMatchesFiles(const D64Image &disk)
{
    // Holds the block numbers of all sectors that belong to a file, gathered first and compared
    // with the BAM afterwards.
    std::set<int> used;
    for (const D64Image::Entry &e : disk.Directory()) {
        // The low three bits are the kind of file, and 0 is DEL. Such an entry owns no sectors
        // here, so its first sector may be free or belong to another file.
        if ((e.type & 7) == 0)
            continue;
        D64Image::Chain chain = disk.ReadChain(e.first);
        EXPECT_TRUE(chain.ok) << chain.error;
        // The insertion reports false for a sector already in the set, which catches two files
        // sharing a sector.
        for (Ts ts : chain.sectors)
            EXPECT_TRUE(used.insert(D64Image::BlockOf(ts.track, ts.sector)).second)
                << int(ts.track) << "/" << int(ts.sector) << " in two chains";
    }
    for (int t = 1; t <= 35; t++) {
        int free = 0;
        for (int s = 0; s < D64Image::SectorsOnTrack(t); s++) {
            free += disk.IsFree(t, s) ? 1 : 0;
            // Track 18 holds the BAM and the directory, whose sectors are in no file's chain. Its
            // bits are not compared with the chains, but its free count is still checked below.
            if (t != D64Image::kDirTrack) {
                EXPECT_EQ(disk.IsFree(t, s), used.count(D64Image::BlockOf(t, s)) == 0) << t << "/" << s;
            }
        }
        EXPECT_EQ(disk.FreeOnTrack(t), free) << "track " << t;
    }
}

class OpenTest : public Scenario {
protected:
    // For opens where only success or refusal matters. The optional lock is the directory the name
    // is looked up from; 0 means none.
    SIPTR OpenAnswer(LONG mode, const char *name, BPTR dir = 0) { return Open(mode, name, dir) ? DOSTRUE : DOSFALSE; }

    // The disk as the handler holds it in memory, BAM changes included.
    static D64Image InMemory() { return D64Image::FromBytes(ByteVec(hs.cache, hs.cache + HOST_D64_SIZE)); }

    // A copy of the BAM sector as the handler has it now, to be compared after an operation that
    // must not change it.
    static std::vector<uint8_t> Bam() { return std::vector<uint8_t>(hs.bam, hs.bam + BLOCK_SIZE); }

    // Counts the device commands of one kind since the log was last cleared. A test clears the log
    // right before the step it measures.
    ULONG CommandsLogged(UWORD command) const
    {
        ULONG n = 0;
        for (ULONG i = 0; i < HostDiskLogSize(unit); i++) {
            struct HostDiskCommand c = {};
            HostDiskLogEntry(unit, i, &c);
            n += c.hdc_Command == command ? 1 : 0;
        }
        return n;
    }
};

TEST_F(OpenTest, SharedOpensAndExclusiveOpensExcludeEachOther)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(300));
    Start(disk);

    struct FileHandle *first = Open(ACTION_FINDINPUT, "Hello");
    struct FileHandle *second = Open(ACTION_FINDINPUT, "HELLO");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each open gets a record of its own, so the two handles have separate positions on the same
    // file.
    EXPECT_NE(first->fh_Arg1, second->fh_Arg1);
    // Update and output both need the file exclusively, so one input handle is enough to refuse
    // them.
    for (LONG mode : {ACTION_FINDUPDATE, ACTION_FINDOUTPUT}) {
        EXPECT_EQ(OpenAnswer(mode, "Hello"), DOSFALSE) << mode;
        EXPECT_EQ(res2, ERROR_OBJECT_IN_USE) << mode;
    }
    EXPECT_EQ(End(first), DOSTRUE);
    // One of the two input handles is still open, and that one still keeps the update out.
    EXPECT_EQ(OpenAnswer(ACTION_FINDUPDATE, "Hello"), DOSFALSE);
    EXPECT_EQ(End(second), DOSTRUE);

    struct FileHandle *update = Open(ACTION_FINDUPDATE, "Hello");
    ASSERT_NE(update, nullptr) << res2;
    // Now the exclusive handle is the one that is open, and even another reader is refused.
    for (LONG mode : {ACTION_FINDINPUT, ACTION_FINDUPDATE, ACTION_FINDOUTPUT}) {
        EXPECT_EQ(OpenAnswer(mode, "hello"), DOSFALSE) << mode;
        EXPECT_EQ(res2, ERROR_OBJECT_IN_USE) << mode;
    }
    // Locks and opens exclude each other too, since an open file holds a lock of the same kind.
    EXPECT_EQ(Locate("Hello"), 0u);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    EXPECT_EQ(End(update), DOSTRUE);

    // The refused output opens emptied nothing.
    EXPECT_EQ(GetFile("Hello"), Bytes(300));
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
}

TEST_F(OpenTest, MissingNameCreatedOnAFreshDisk)
{
    Start(Formatted());
    // The first sector the handler gives out on an empty disk. Sixteen tracks of 21 sectors come
    // before track 17, so this is block 16 * 21 + 6 = 342, counted from 0.
    const int block = D64Image::BlockOf(17, 6);
    // The whole 32-byte slot: two link bytes, the type, the first sector, sixteen name bytes,
    // zeros up to byte 30, then the block count with its low byte first.
    ByteVec expectedEntry = {0, 0, 0x82, 17, 6};
    ByteVec name = D64Image::Padded(D64Image::HostName("New"));
    expectedEntry.insert(expectedEntry.end(), name.begin(), name.end());
    expectedEntry.resize(30, 0);
    expectedEntry.insert(expectedEntry.end(), {1, 0});
    // An empty file still owns one sector. Its link track 0 marks the end of the chain, and the 1
    // after it says that no data byte is used.
    ByteVec expectedSector(256, 0);
    expectedSector[1] = 1;

    for (LONG mode : {ACTION_FINDOUTPUT, ACTION_FINDUPDATE}) {
        // The second mode starts on a fresh disk, so that it too gets sector 17/6 and slot 0 and
        // the same expected bytes hold.
        if (mode != ACTION_FINDOUTPUT) {
            Remove();
            Insert(Formatted());
        }
        struct FileHandle *fh = Open(mode, "New");
        ASSERT_NE(fh, nullptr) << mode << ": " << res2;
        // Success leaves this value in res2, so the handle and not res2 tells that the open
        // worked.
        EXPECT_EQ(res2, ERROR_NO_FREE_STORE) << mode;
        EXPECT_EQ(fh->fh_Port, nullptr);
        const struct OpenFile *f = Record(fh);
        EXPECT_EQ(f->of_Size, 0u);
        EXPECT_EQ(f->of_StartSize, 0u);
        // The block count starts at 1 with a size of 0, because the first sector is taken at
        // creation.
        EXPECT_EQ(f->of_Blocks, 1);
        EXPECT_EQ(f->of_FirstTrack, 17);
        EXPECT_EQ(f->of_FirstSector, 6);
        EXPECT_EQ(f->of_CurTrack, 17);
        EXPECT_EQ(f->of_CurSector, 6);
        EXPECT_EQ(f->of_DirIndex, 0);
        EXPECT_EQ(KeyOf(fh), 17 * 256 + 6);
        // A created file is held exclusively in both modes.
        EXPECT_EQ(static_cast<const struct FileLock *>(BADDR(f->of_Lock))->fl_Access, EXCLUSIVE_LOCK);

        ASSERT_EQ(hs.entryCount, 1);
        EXPECT_EQ(ByteVec(reinterpret_cast<const uint8_t *>(&hs.dirTable[0]),
                          reinterpret_cast<const uint8_t *>(&hs.dirTable[0]) + 32),
                  expectedEntry);
        // The sector is on the disk at once, the entry a second later.
        std::vector<uint8_t> now = DiskBytes();
        // The image holds its sectors one after the other, 256 bytes each, so this one begins at
        // 342 * 256 = 87552.
        EXPECT_EQ(ByteVec(now.begin() + block * 256, now.begin() + block * 256 + 256), expectedSector);
        EXPECT_TRUE(OnDisk().Directory().empty());

        WriteBack();
        D64Image after = OnDisk();
        ASSERT_EQ(after.Directory().size(), 1u);
        D64Image::Entry e = after.Find("New");
        EXPECT_EQ(e.type, 0x82);
        EXPECT_EQ(e.first, (Ts{17, 6}));
        EXPECT_EQ(e.blocks, 1);
        EXPECT_FALSE(after.IsFree(17, 6));
        // One of the track's 21 sectors is gone; bit and count must both say so.
        EXPECT_EQ(after.FreeOnTrack(17), 20);
        ExpectBamMatchesFiles(after);

        // Closed unwritten: nothing further to write.
        HostDiskLogClear(unit);
        EXPECT_EQ(End(fh), DOSTRUE);
        EXPECT_EQ(res2, 0);
        EXPECT_EQ(hs.dirWritePending, 0);
        WriteBack();
        EXPECT_EQ(CommandsLogged(ETD_WRITE), 0u);
        EXPECT_EQ(hs.dirTable[0].dir_BlocksLo, 1);
    }
}

TEST_F(OpenTest, OutputEmptiesAFileAndFreesItsSectorsAtOnce)
{
    D64Image disk = Formatted();
    D64Image::Entry entry = disk.AddFile("Three", Bytes(600), D64Image::kPrg); // left unclosed
    const std::vector<Ts> chain = disk.ReadChain(entry.first).sectors;
    // 600 bytes are 254 + 254 + 92, so there are two sectors to free behind the first.
    ASSERT_EQ(chain.size(), 3u);
    Start(disk);

    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "Three");
    ASSERT_NE(fh, nullptr) << res2;
    EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
    EXPECT_EQ(Record(fh)->of_Size, 0u);
    // The size the file had before it was emptied stays in the record, so of_Size and of_StartSize
    // differ until data is written.
    EXPECT_EQ(Record(fh)->of_StartSize, 600u);
    EXPECT_EQ(Record(fh)->of_Blocks, 1);
    EXPECT_EQ(Record(fh)->of_Pos, 0u);

    D64Image memory = InMemory();
    // The first sector stays with the file, as the entry and the lock's key both name it.
    EXPECT_FALSE(memory.IsFree(chain[0].track, chain[0].sector));
    EXPECT_TRUE(memory.IsFree(chain[1].track, chain[1].sector));
    EXPECT_TRUE(memory.IsFree(chain[2].track, chain[2].sector));
    // The two freed sectors lie on the same track as the first one, so its count goes up by two.
    EXPECT_EQ(memory.FreeOnTrack(chain[0].track), disk.FreeOnTrack(chain[0].track) + 2);
    // The new end mark is on the disk before the write-back runs. From then on the disk's chain no
    // longer leads into the sectors given free.
    const D64Image now = OnDisk();
    EXPECT_EQ(now.Sector(chain[0].track, chain[0].sector)[0], 0);
    EXPECT_EQ(now.Sector(chain[0].track, chain[0].sector)[1], 1);
    // The entry takes the chain's new count at once; only the closed bit
    // waits for the close.
    EXPECT_EQ(hs.dirTable[0].dir_BlocksLo, 1);
    EXPECT_EQ(hs.dirTable[0].dir_Type, D64Image::kPrg);

    // The freed sectors and the count reach the disk with the write-back
    // the truncation started, while the file is still open.
    WriteBack();
    ExpectBamMatchesFiles(OnDisk());
    EXPECT_EQ(OnDisk().Find("Three").blocks, 1);

    // Only the closed bit is left for this close to set; it starts a write-back of its own.
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(hs.dirTable[0].dir_BlocksLo, 1);
    EXPECT_EQ(hs.dirTable[0].dir_Type, D64Image::kClosed | D64Image::kPrg);
    EXPECT_EQ(OnDisk().Find("Three").type, D64Image::kPrg) << "the closed bit waits for the write-back";
    WriteBack();
    D64Image after = OnDisk();
    D64Image::Entry e = after.Find("Three");
    EXPECT_EQ(e.blocks, 1);
    EXPECT_EQ(e.type, D64Image::kClosed | D64Image::kPrg);
    EXPECT_TRUE(after.ReadFile("Three").empty());
    ExpectBamMatchesFiles(after);
}

// The old size again after the truncation: the sectors freed and the ones
// allocated anew must still reach the disk's BAM.
TEST_F(OpenTest, FileTruncatedAndRewrittenToItsOldSize)
{
    D64Image disk = Formatted();
    disk.AddFile("Same", Bytes(600));
    disk.AddFile("Other", Bytes(400, 3));
    Start(disk);

    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "Same");
    ASSERT_NE(fh, nullptr) << res2;
    WriteBack(); // the truncation's own write-back
    ExpectBamMatchesFiles(OnDisk());

    // The same length with other contents, so old data left behind would show.
    const ByteVec data = Bytes(600, 9);
    ASSERT_EQ(Write(fh, data), 600);
    // The premise of the test: start and end size are equal, so comparing the two sizes would not
    // show that the file has changed.
    ASSERT_EQ(Record(fh)->of_Size, Record(fh)->of_StartSize);
    EXPECT_EQ(End(fh), DOSTRUE);
    // The write-back must be due all the same, because the sectors behind the first were freed and
    // allocated anew.
    EXPECT_EQ(hs.dirWritePending, 1);

    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.ReadFile("Same"), data);
    EXPECT_EQ(after.Find("Same").blocks, 3);
    EXPECT_EQ(after.ReadFile("Other"), Bytes(400, 3));
    ExpectBamMatchesFiles(after);
    // An empty disk has 664 free sectors off track 18. Same takes three for 600 bytes and Other
    // two for 400.
    EXPECT_EQ(after.FreeTotal(false), 664 - 3 - 2);
}

// A directory full of files and DEL entries has no slot for a new name,
// and $opt makes none: the DEL entries are the listing's art and stay.
TEST_F(OpenTest, FullDirectoryRefusesNewNamesAndOptKeepsTheDelEntries)
{
    D64Image disk = Formatted();
    // All entries point to this one chain, so nearly the whole disk is free and a refusal can only
    // come from the full directory. The shared chain is also why the BAM is not checked against
    // the files here.
    const Ts shared = disk.WriteChain(Bytes(10)).front();
    // Eighteen directory sectors of eight slots each make 144 entries.
    for (int i = 0; i < 144; i++) {
        D64Image::Entry e;
        e.name = D64Image::HostName("F" + std::to_string(i));
        e.first = shared;
        e.blocks = 1;
        // Entries 3, 13 and so on up to 143 are DEL, fifteen in all. The last entry is one of them
        // and has to stay too.
        e.type = i % 10 == 3 ? D64Image::kClosed | D64Image::kDel : D64Image::kClosed | D64Image::kPrg;
        disk.AddEntry(e);
    }
    Start(disk);
    ASSERT_EQ(hs.entryCount, 144);
    const std::vector<uint8_t> bam = Bam();

    // The same refusals are checked twice, before and after a compaction that finds no empty slot
    // to remove.
    for (bool optimised : {false, true}) {
        if (optimised) {
            BPTR opt = Locate("$opt");
            ASSERT_NE(opt, 0u);
            FreeLock(opt);
            WriteBack();
        }
        for (LONG mode : {ACTION_FINDOUTPUT, ACTION_FINDUPDATE}) {
            EXPECT_EQ(OpenAnswer(mode, "New"), DOSFALSE) << mode;
            EXPECT_EQ(res2, ERROR_DISK_FULL) << mode;
        }
        EXPECT_EQ(hs.entryCount, 144);
        // A sector taken for the new file before the directory turned out full would show here as
        // a changed BAM.
        EXPECT_EQ(Bam(), bam);
        EXPECT_EQ(hs.dirWritePending, 0);
    }
    EXPECT_EQ(OnDisk().Directory().size(), 144u);
}

// What an editor does on every save: a new file, then the old one deleted
// and the new one renamed to its name, each leaving an empty slot behind
// while the write-back never runs. A full directory takes its first empty
// slot, never a DEL entry.
TEST_F(OpenTest, SavesInTurnReuseEmptySlotsOfAFullDirectory)
{
    D64Image disk = Formatted();
    // A DEL entry without a chain in slot 0, the first place a search for a free slot looks at.
    D64Image::Entry del;
    del.name = D64Image::HostName("gone");
    del.type = D64Image::kClosed | D64Image::kDel;
    disk.AddEntry(del);
    disk.AddFile("doc", Bytes(300));
    Start(disk);
    const uint8_t delType = hs.dirTable[0].dir_Type;

    // Counting the DEL entry and doc, the table starts with two entries and grows by one with each
    // save, so it is full after 142. The other 146 of the 288 saves have to reuse slots.
    for (int save = 1; save <= 2 * 144; save++) {
        const bool full = hs.entryCount == 144;
        // While there is room, a new entry goes to the end of the table, even if empty slots lie
        // before it. Only a full table is searched from the front: save 143 gets slot 1, where the
        // first doc was. The search needs no bound, because the saves before it have left empty
        // slots.
        LONG expected = hs.entryCount;
        if (full)
            for (expected = 0; hs.dirTable[expected].dir_Type != 0; expected++) {
            }
        struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "doc.new");
        ASSERT_NE(fh, nullptr) << "save " << save << ": " << res2;
        ASSERT_EQ(Record(fh)->of_DirIndex, expected) << save;
        // The contents change with the save number, so an older version of the file would not pass
        // at the end.
        ASSERT_EQ(Write(fh, Bytes(300, uint8_t(save))), 300);
        ASSERT_EQ(End(fh), DOSTRUE);
        // The old file has to go before the rename, as the new one takes over its name.
        ASSERT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "doc"), DOSTRUE) << save << ": " << res2;
        // The packet takes both names as BSTRs; the test allocates them and frees them after the
        // answer.
        BSTR from = HostAllocBSTR("doc.new");
        BSTR to = HostAllocBSTR("doc");
        ASSERT_EQ(Do(ACTION_RENAME_OBJECT, 0, static_cast<SIPTR>(from), 0, static_cast<SIPTR>(to)), DOSTRUE) << res2;
        HostFreeBSTR(from);
        HostFreeBSTR(to);
        ASSERT_EQ(hs.dirTable[0].dir_Type, delType);
        // Once the table is full, its size must not change any more.
        if (full) {
            ASSERT_EQ(hs.entryCount, 144);
        }
    }

    WriteBack();
    D64Image after = OnDisk();
    // The seed is cut to a byte: save 288 gives 288 - 256 = 32.
    EXPECT_EQ(after.ReadFile("doc"), Bytes(300, uint8_t(2 * 144)));
    EXPECT_EQ(after.Directory()[0].type, D64Image::kClosed | D64Image::kDel);
    EXPECT_EQ(after.Directory()[0].name, del.name);
    ExpectBamMatchesFiles(after);
    // One file of 300 bytes is left and needs two sectors. A save that lost a sector would make
    // the total smaller.
    EXPECT_EQ(after.FreeTotal(false), 664 - 2);
}

TEST_F(OpenTest, NoFreeSectorRefusesNewNames)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(10));
    // Every track but the directory's gets a free count of 0 and no free bits. The directory still
    // has room, so a refusal now comes from the sectors.
    for (int t = 1; t <= 35; t++)
        if (t != D64Image::kDirTrack)
            disk.SetBamEntry(t, 0, 0, 0, 0);
    Start(disk);

    for (LONG mode : {ACTION_FINDOUTPUT, ACTION_FINDUPDATE}) {
        EXPECT_EQ(OpenAnswer(mode, "New"), DOSFALSE) << mode;
        EXPECT_EQ(res2, ERROR_DISK_FULL) << mode;
    }
    // No entry may appear for a file that got no first sector.
    EXPECT_EQ(hs.entryCount, 1);
    EXPECT_EQ(hs.dirWritePending, 0);
    // An existing file is still emptied and opened.
    EXPECT_EQ(OpenAnswer(ACTION_FINDOUTPUT, "Hello"), DOSTRUE);
}

TEST_F(OpenTest, ReadOnlyVolume)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(300));
    Start(disk, true);
    const std::vector<uint8_t> before = DiskBytes();

    // Update leaves the contents alone when it opens, so an existing file can be opened this way
    // on a protected disk.
    struct FileHandle *update = Open(ACTION_FINDUPDATE, "Hello");
    ASSERT_NE(update, nullptr) << res2;
    EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
    EXPECT_EQ(End(update), DOSTRUE);

    // Output cannot empty the file here. The open still succeeds, but with the full size and with
    // res2 saying why, so a caller that looks only at the handle does not notice.
    for (const char *name : {"Hello", "$d64"}) {
        struct FileHandle *output = Open(ACTION_FINDOUTPUT, name);
        ASSERT_NE(output, nullptr) << name << ": " << res2;
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED) << name;
        EXPECT_EQ(Record(output)->of_Size, Record(output)->of_StartSize) << name;
        EXPECT_EQ(End(output), DOSTRUE);
    }
    // A missing name would have to be created, and that is refused in both modes.
    for (LONG mode : {ACTION_FINDOUTPUT, ACTION_FINDUPDATE}) {
        EXPECT_EQ(OpenAnswer(mode, "New"), DOSFALSE) << mode;
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED) << mode;
    }
    EXPECT_EQ(hs.entryCount, 1);
    EXPECT_EQ(hs.dirWritePending, 0);
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);
    EXPECT_EQ(GetFile("Hello"), Bytes(300));
}

TEST_F(OpenTest, VirtualNamesForWriting)
{
    Start(Formatted());
    const std::vector<uint8_t> before = DiskBytes();

    // The image opens for writing as it is, any number of times at once.
    struct FileHandle *image1 = Open(ACTION_FINDOUTPUT, "$d64");
    struct FileHandle *image2 = Open(ACTION_FINDUPDATE, "$D64");
    for (struct FileHandle *fh : {image1, image2}) {
        ASSERT_NE(fh, nullptr);
        EXPECT_EQ(KeyOf(fh), KEY_IMAGE);
        // Output does not empty the image: the handle has the whole size at once.
        EXPECT_EQ(Record(fh)->of_Size, static_cast<ULONG>(HOST_D64_SIZE));
        EXPECT_EQ(End(fh), DOSTRUE);
    }
    // Opening the image for writing made no ordinary file of that name.
    EXPECT_EQ(hs.entryCount, 0);
    EXPECT_EQ(hs.dirWritePending, 0);
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);

    // The others become ordinary files, which hide them from then on.
    struct FileHandle *listing = Open(ACTION_FINDINPUT, "$");
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(KeyOf(listing), KEY_LISTING);
    EXPECT_EQ(End(listing), DOSTRUE);
    const char *names[] = {"$", "Disk.info", "$opt"};
    std::vector<ByteVec> contents;
    for (const char *name : names) {
        struct FileHandle *fh = Open(ACTION_FINDOUTPUT, name);
        ASSERT_NE(fh, nullptr) << name << ": " << res2;
        const LONG key = KeyOf(fh);
        // The key is the first sector of the newest entry, which shows that a real file was
        // created and not the virtual one opened.
        EXPECT_EQ(key, TsKey(FirstOf(hs.dirTable[hs.entryCount - 1]))) << name;
        // Lengths of 20, 21 and 22 bytes with seeds 0, 1 and 2, so no file can pass for another.
        contents.push_back(Bytes(20 + contents.size(), static_cast<uint8_t>(contents.size())));
        EXPECT_EQ(Write(fh, contents.back()), static_cast<SIPTR>(contents.back().size()));
        EXPECT_EQ(End(fh), DOSTRUE);

        // With the file closed, a fresh lookup has to find the entry and no longer the virtual
        // file.
        BPTR lock = Locate(name);
        ASSERT_NE(lock, 0u) << name;
        EXPECT_EQ(static_cast<const struct FileLock *>(BADDR(lock))->fl_Key, key) << name;
        FreeLock(lock);
        EXPECT_EQ(GetFile(name), contents.back()) << name;
    }
    EXPECT_EQ(hs.entryCount, 3);
    WriteBack();
    D64Image after = OnDisk();
    for (size_t i = 0; i < std::size(names); i++)
        EXPECT_EQ(after.ReadFile(names[i]), contents[i]) << names[i];
    ExpectBamMatchesFiles(after);
}

// Names whose disk form reads back differently are created under the disk
// form, and the handle works.
TEST_F(OpenTest, NamesThatDoNotSurviveTheConversion)
{
    Start(Formatted());
    const struct {
        const char *name;
        ByteVec onDisk;
        // The name as it comes back from the disk form. The first one is written as two literals,
        // because the hex escape would otherwise take in the B that follows it.
        const char *readBack;
    } cases[] = {
        {"A*B", {0xC1, 0x2A, 0xC2}, "A\xB7" "B"},
        {"a`b", {0x41, 0x2D, 0x42}, "a-b"},
        {"x~y", {0x58, 0x20, 0x59}, "x y"},      // a tilde that begins no escape
        {"~4g~a0", {0x20, 0x34, 0x47, 0x20, 0x41, 0x30}, " 4g a0"}, // nor one of 0xA0
        {"\x01z}", {0x20, 0x5A, 0x20}, " z "},
        {"caf\xE9", {0x43, 0x41, 0x46, 0x20}, "caf "},
    };
    std::vector<ByteVec> contents;
    for (const auto &c : cases) {
        // Where the new entry goes: the table has no gaps, so its size before the open is the
        // index.
        const LONG slot = hs.entryCount;
        struct FileHandle *fh = Open(ACTION_FINDOUTPUT, c.name);
        ASSERT_NE(fh, nullptr) << c.readBack << ": " << res2;
        ASSERT_EQ(hs.entryCount, slot + 1) << c.readBack;
        // The field is padded to its sixteen bytes and compared in full, so wrong padding would
        // show as well.
        const ByteVec field = D64Image::Padded(c.onDisk);
        EXPECT_EQ(ByteVec(hs.dirTable[slot].dir_Name, hs.dirTable[slot].dir_Name + 16), field) << c.readBack;
        EXPECT_EQ(KeyOf(fh), TsKey(FirstOf(hs.dirTable[slot]))) << c.readBack;
        // The lengths grow from 100 to 1100 bytes in steps of 200, one to five sectors, and the
        // seeds differ, so each name leads to contents of its own.
        contents.push_back(Bytes(100 + 200 * contents.size(), static_cast<uint8_t>(contents.size())));
        EXPECT_EQ(Write(fh, contents.back()), static_cast<SIPTR>(contents.back().size())) << c.readBack;
        EXPECT_EQ(End(fh), DOSTRUE);
        // The file must also open under the name a directory listing would show, not just under
        // the one it was created with.
        EXPECT_EQ(GetFile(c.readBack), contents.back()) << c.readBack;
    }
    WriteBack();
    D64Image after = OnDisk();
    for (size_t i = 0; i < std::size(cases); i++) {
        // Looked up by the raw bytes, so the check does not rest on any conversion of names.
        EXPECT_EQ(after.ReadFile(cases[i].onDisk), contents[i]) << cases[i].readBack;
        EXPECT_EQ(after.Find(cases[i].onDisk).blocks, D64Image::SectorsFor(contents[i].size()));
    }
    ExpectBamMatchesFiles(after);
}

// An earlier entry of the name whose chain is broken neither stops the
// creation nor hides the new file from the name afterwards.
TEST_F(OpenTest, CreationPastABrokenEntryOfTheSameName)
{
    D64Image disk = Formatted();
    const std::vector<Ts> broken = disk.WriteChain(Bytes(600));
    // The disk has 35 tracks, so the walk through this chain ends at a sector that does not exist.
    disk.SetLink(broken.back().track, broken.back().sector, 36, 0);
    D64Image::Entry e;
    e.name = D64Image::HostName("Hello");
    e.first = broken.front();
    e.blocks = 3;
    disk.AddEntry(e);
    Start(disk);

    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);

    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "Hello");
    ASSERT_NE(fh, nullptr) << res2;
    // The broken entry stays and a second one is added. Taking over the old slot would lose the
    // start of the damaged chain.
    ASSERT_EQ(hs.entryCount, 2);
    EXPECT_EQ(Record(fh)->of_DirIndex, 1);
    EXPECT_EQ(KeyOf(fh), TsKey(FirstOf(hs.dirTable[1])));
    const ByteVec data = Bytes(300, 5);
    EXPECT_EQ(Write(fh, data), 300);
    EXPECT_EQ(End(fh), DOSTRUE);
    // The write and the close find their entry by its first sector. Going by name would have
    // changed the broken entry's count of 3.
    EXPECT_EQ(hs.dirTable[0].dir_BlocksLo, 3);
    EXPECT_EQ(hs.dirTable[1].dir_BlocksLo, 2);
    EXPECT_EQ(GetFile("hello"), data);
    // Opening for output again must pass the broken entry and reach the file made above; otherwise
    // each save would add another entry.
    struct FileHandle *again = Open(ACTION_FINDOUTPUT, "Hello");
    ASSERT_NE(again, nullptr) << res2;
    EXPECT_EQ(Record(again)->of_DirIndex, 1) << "the new file, not a third one";
    EXPECT_EQ(Write(again, data), 300);
    EXPECT_EQ(End(again), DOSTRUE);

    WriteBack();
    std::vector<D64Image::Entry> dir = OnDisk().Directory();
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[0].first, broken.front());
    EXPECT_EQ(dir[1].name, D64Image::HostName("Hello"));
    // Read from the entry's first sector, since two entries now have this name.
    D64Image::Chain chain = OnDisk().ReadChain(dir[1].first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, data);
    EXPECT_EQ(dir[1].blocks, 2);
}

TEST_F(OpenTest, FirstSectorRefusedByTheDevice)
{
    Start(Formatted());
    const std::vector<uint8_t> before = DiskBytes();
    const std::vector<uint8_t> bam = Bam();
    // The number of memory blocks the handler holds. It must be the same after the failure, or the
    // record or lock of the failed open was lost.
    const ULONG liveBlocks = HandlerMemory(handler).hms_LiveBlocks;

    // Lets one write to the sector that creation picks on an empty disk fail; the next one goes
    // through.
    HostDiskFailBlock(unit, static_cast<ULONG>(D64Image::BlockOf(17, 6)), HOST_FAULT_WRITE, 1);
    EXPECT_EQ(OpenAnswer(ACTION_FINDOUTPUT, "New"), DOSFALSE);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    // Each step taken before the failed write has to be undone: no entry, the BAM as before, no
    // write-back due and no memory held.
    EXPECT_EQ(hs.entryCount, 0);
    EXPECT_EQ(Bam(), bam);
    EXPECT_EQ(hs.dirWritePending, 0);
    EXPECT_EQ(HandlerMemory(handler).hms_LiveBlocks, liveBlocks);
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);

    // The sector was given back: the next creation takes it.
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "New");
    ASSERT_NE(fh, nullptr) << res2;
    EXPECT_EQ(KeyOf(fh), 17 * 256 + 6);
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_EQ(OnDisk().Find("New").first, (Ts{17, 6}));
    ExpectBamMatchesFiles(OnDisk());
}

// Emptying a file whose first sector the device refuses: the disk's first
// sector still links into the chain, so nothing of it may be freed.
TEST_F(OpenTest, TruncationRefusedByTheDeviceFreesNothing)
{
    D64Image disk = Formatted();
    D64Image::Entry entry = disk.AddFile("Three", Bytes(600));
    const std::vector<Ts> chain = disk.ReadChain(entry.first).sectors;
    ASSERT_EQ(chain.size(), 3u);
    Start(disk);
    // The state before the fault, kept for the comparison of the chain's sectors further down.
    const std::vector<uint8_t> before = DiskBytes();
    const std::vector<uint8_t> bam = Bam();
    const ULONG liveBlocks = HandlerMemory(handler).hms_LiveBlocks;

    // The first sector is where the new end mark goes, so the fault hits the write that would cut
    // the chain.
    HostDiskFailBlock(unit, static_cast<ULONG>(D64Image::BlockOf(chain[0].track, chain[0].sector)), HOST_FAULT_WRITE, 1);
    EXPECT_EQ(OpenAnswer(ACTION_FINDOUTPUT, "Three"), DOSFALSE);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    // Had the two later sectors been freed before that write, another file could take them while
    // the disk's chain still led there.
    EXPECT_EQ(Bam(), bam);
    EXPECT_EQ(hs.dirWritePending, 0);
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u) << "the lookup's lock is given back";
    EXPECT_EQ(HandlerMemory(handler).hms_LiveBlocks, liveBlocks);
    EXPECT_EQ(GetFile("Three"), Bytes(600)) << "the cache still holds the whole chain";

    // Another file takes none of the chain's sectors, and a write-back
    // leaves the disk as it was apart from the new file.
    PutFile("Other", Bytes(600, 9));
    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.ReadFile("Three"), Bytes(600));
    EXPECT_EQ(after.ReadFile("Other"), Bytes(600, 9));
    ExpectBamMatchesFiles(after);
    const D64Image old = D64Image::FromBytes(before);
    // The raw sectors are compared, links included, since a changed end mark would not have to
    // show in the contents read through the cache.
    for (const Ts &ts : chain) {
        std::span<const uint8_t, 256> was = old.Sector(ts.track, ts.sector), now = after.Sector(ts.track, ts.sector);
        EXPECT_TRUE(std::equal(was.begin(), was.end(), now.begin())) << int(ts.track) << "/" << int(ts.sector);
    }

    // Once the device takes the write, the file is emptied as usual.
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "Three");
    ASSERT_NE(fh, nullptr) << res2;
    EXPECT_EQ(Record(fh)->of_Size, 0u);
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_TRUE(OnDisk().ReadFile("Three").empty());
    ExpectBamMatchesFiles(OnDisk());
}

// The writes and the close find the entry by its first sector, wherever a
// compaction has moved it, and record the chain's block count in both bytes.
TEST_F(OpenTest, CloseRecordsTheBlockCount)
{
    D64Image disk = Formatted();
    const D64Image::Entry dead = disk.AddFile("Dead", Bytes(10));
    // The slot is cleared by hand below, so its sector has to be given back by hand too; otherwise
    // the BAM check at the end would find a used sector without a file.
    disk.SetFree(dead.first.track, dead.first.sector);
    disk.AddFile("Small", Bytes(10), D64Image::kSeq); // both left unclosed
    disk.AddFile("Big", Bytes(10), D64Image::kSeq);
    disk.Slot(dead.sector, dead.slot)[2] = 0; // a deleted file's slot
    Start(disk);
    // 300 bytes need two blocks. 256 * 254 + 1 bytes need 257, which is 1 + 256 * 1, so the high
    // byte has to be written too.
    const struct {
        const char *name;
        size_t size;
        UBYTE lo, hi;
    } cases[] = {
        {"Small", 300, 2, 0},
        {"Big", 256 * 254 + 1, 1, 1},
    };
    // Both files are opened before the compaction, while they are at index 1 and 2. Afterwards
    // they are at 0 and 1, so an index remembered from the open would lead to the wrong entry.
    std::vector<struct FileHandle *> handles;
    for (const auto &c : cases) {
        handles.push_back(Open(ACTION_FINDUPDATE, c.name));
        ASSERT_NE(handles.back(), nullptr) << c.name << ": " << res2;
    }
    BPTR opt = Locate("$opt");
    ASSERT_NE(opt, 0u);
    FreeLock(opt);
    // Run here, so that the checks on the disk below concern the writes and not the compaction.
    WriteBack(); // the compaction on the disk
    ASSERT_EQ(hs.entryCount, 2);

    for (size_t i = 0; i < std::size(cases); i++) {
        const auto &c = cases[i];
        ASSERT_EQ(Write(handles[i], Bytes(c.size)), static_cast<SIPTR>(c.size)) << c.name << ": " << res2;
        // The row number is the index after the compaction.
        EXPECT_EQ(hs.dirTable[i].dir_BlocksLo, c.lo) << c.name << ": the count follows the chain at once";
        EXPECT_EQ(hs.dirTable[i].dir_BlocksHi, c.hi) << c.name;
        EXPECT_EQ(hs.dirTable[i].dir_Type, D64Image::kSeq) << c.name << ": closed only by the close";
        EXPECT_EQ(End(handles[i]), DOSTRUE);
        EXPECT_EQ(hs.dirTable[i].dir_BlocksLo, c.lo) << c.name;
        EXPECT_EQ(hs.dirTable[i].dir_BlocksHi, c.hi) << c.name;
        EXPECT_EQ(hs.dirTable[i].dir_Type, D64Image::kClosed | D64Image::kSeq) << c.name;
        // The disk still has the old count of one block for 10 bytes, although the table in memory
        // is up to date.
        EXPECT_EQ(OnDisk().Find(c.name).blocks, 1) << "the entry waits for the write-back";
    }
    WriteBack();
    D64Image after = OnDisk();
    for (const auto &c : cases) {
        D64Image::Entry e = after.Find(c.name);
        EXPECT_EQ(e.blocks, c.lo + 256 * c.hi) << c.name;
        EXPECT_EQ(e.type, D64Image::kClosed | D64Image::kSeq) << c.name;
        EXPECT_EQ(after.ReadFile(c.name), Bytes(c.size)) << c.name;
    }
    ExpectBamMatchesFiles(after);
}

// Two handles on one file (an input handle writes too): the close of the
// one that did not grow the chain records the chain as the other left it,
// not the count it opened with.
TEST_F(OpenTest, EveryCloseRecordsTheChainAsTheDiskHasIt)
{
    D64Image disk = Formatted();
    disk.AddFile("Both", Bytes(100));
    Start(disk);
    struct FileHandle *grower = Open(ACTION_FINDINPUT, "Both");
    // Opened before the other handle writes, so its record says 100 bytes in one block.
    struct FileHandle *other = Open(ACTION_FINDINPUT, "Both");
    ASSERT_NE(grower, nullptr) << res2;
    ASSERT_NE(other, nullptr) << res2;
    ASSERT_EQ(Write(grower, Bytes(600, 5)), 600); // 3 blocks
    ASSERT_EQ(End(grower), DOSTRUE);
    // This handle still stands at position 0 and goes past the 100 bytes it knows, but stays
    // within the first sector's 254, so it adds no block.
    ASSERT_EQ(Write(other, Bytes(200, 6)), 200); // in its first sector, past the size it knows
    ASSERT_EQ(End(other), DOSTRUE);
    WriteBack();
    D64Image after = OnDisk();
    // The last close came from the handle that knew of one block; the entry must keep the three
    // that are there.
    EXPECT_EQ(after.Find("Both").blocks, 3);
    // The first 200 bytes come from the second write and the other 400 from the first. A chain cut
    // at 200 bytes would lose the rest.
    ByteVec expected = Bytes(600, 5);
    const ByteVec over = Bytes(200, 6);
    std::copy(over.begin(), over.end(), expected.begin());
    EXPECT_EQ(after.ReadFile("Both"), expected);
    ExpectBamMatchesFiles(after);
}

// The deleted entry still names the first sector the new file gets; the
// close must update the live entry.
TEST_F(OpenTest, FileDeletedAndCreatedAgain)
{
    Start(Formatted());
    PutFile("Hello", Bytes(10));
    WriteBack();
    ASSERT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "Hello"), DOSTRUE) << res2;

    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "Hello");
    ASSERT_NE(fh, nullptr) << res2;
    // The deleted entry's slot is not reused while there is room at the end, so both entries are
    // in the table.
    ASSERT_EQ(hs.entryCount, 2);
    // The premise of the test: the freed sector is given out again, and a search by first sector
    // alone would stop at the deleted entry.
    ASSERT_EQ(FirstOf(hs.dirTable[1]), FirstOf(hs.dirTable[0]));
    EXPECT_EQ(Record(fh)->of_DirIndex, 1);
    const ByteVec data = Bytes(300, 1);
    EXPECT_EQ(Write(fh, data), 300);
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(hs.dirTable[1].dir_BlocksLo, 2);
    // The dead slot keeps its type 0 and its old count of 1. A close that hit it would have
    // brought the deleted file back.
    EXPECT_EQ(hs.dirTable[0].dir_Type, 0);
    EXPECT_EQ(hs.dirTable[0].dir_BlocksLo, 1);

    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.ReadFile("Hello"), data);
    EXPECT_EQ(after.Find("Hello").blocks, 2);
    ExpectBamMatchesFiles(after);
}

TEST_F(OpenTest, EndWaitsForTheFilesDisk)
{
    D64Image disk = Formatted("work");
    disk.AddFile("Hello", Bytes(10));
    Start(disk);
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "Hello");
    ASSERT_NE(fh, nullptr);

    Remove();
    // Without its disk the file cannot be closed. The handle stays valid, so the caller can try
    // again.
    EXPECT_EQ(End(fh), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    // A disk in the drive is not enough; it has to be the one the file belongs to.
    Insert(Formatted("other"));
    EXPECT_EQ(End(fh), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_NE(Record(fh)->of_Lock, 0u) << "the record is kept";

    Remove();
    // The same image again is recognised as the file's volume, and the third try gives the lock
    // back.
    Insert(disk);
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(hs.curVolume->vr_LockList, 0u);
}

TEST_F(OpenTest, RefusedOpens)
{
    D64Image disk = Formatted("work");
    disk.AddFile("Hello", Bytes(10));
    Start(disk);
    // Counted before the two locks are taken, so that each lock still held later shows as one more
    // block.
    const ULONG liveBlocks = HandlerMemory(handler).hms_LiveBlocks;
    BPTR root = Locate("");
    BPTR file = Locate("Hello");
    ASSERT_NE(root, 0u);
    ASSERT_NE(file, 0u);

    // A name is looked up relative to a directory, and a file's lock is not one. The root's lock
    // is accepted below.
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello", file), DOSFALSE);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    struct FileHandle *viaRoot = Open(ACTION_FINDINPUT, "Hello", root);
    ASSERT_NE(viaRoot, nullptr) << res2;
    EXPECT_EQ(End(viaRoot), DOSTRUE);

    // Lets the next allocation of exactly this size fail, which is the record of the open file.
    HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct OpenFile), 0, 1);
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
    // No memory for the new file's lock: the open fails, the file stays.
    const LONG lockSkip = sizeof(struct FileLock) == sizeof(struct OpenFile) ? 1 : 0;
    HostFailAlloc(HOST_SCOPE_HANDLERS, sizeof(struct FileLock), lockSkip, 1);
    EXPECT_EQ(OpenAnswer(ACTION_FINDOUTPUT, "New"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_FREE_STORE);
    HostClearFaults();
    // New is already in the directory when its lock fails, and it is not taken out again.
    EXPECT_EQ(hs.entryCount, 2);
    FreeLock(file);
    EXPECT_EQ(HandlerMemory(handler).hms_LiveBlocks, liveBlocks + 1) << "only the root lock is held";
    // An input open does not create, so this finds the empty file that the failed open left.
    struct FileHandle *created = Open(ACTION_FINDINPUT, "New");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Record(created)->of_Size, 0u);
    EXPECT_EQ(End(created), DOSTRUE);

    // The root lock outlives its disk.
    Remove();
    // With a lock the error concerns the lock's own volume, without one the drive: the same
    // missing disk gives two different answers.
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello", root), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NO_DISK);
    D64Image unreadable = Formatted("bad");
    // The first directory sector links to a track that does not exist, so the directory cannot be
    // read and the disk gets no volume.
    unreadable.SetLink(18, 1, 36, 0);
    Insert(unreadable);
    ASSERT_EQ(hs.curVolume, nullptr);
    EXPECT_EQ(OpenAnswer(ACTION_FINDOUTPUT, "Hello"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_NOT_A_DOS_DISK);
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello", root), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);

    Remove();
    Insert(disk);
    // The lock was held all the time and works again as soon as its disk is back.
    EXPECT_EQ(OpenAnswer(ACTION_FINDINPUT, "Hello", root), DOSTRUE);
}

// A failed open lets the drive rest; a successful one and the close do not.
TEST_F(OpenTest, FailedOpensFlushTheDrive)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(10));
    Start(disk);
    // The scan of the disk has to be over, so that none of its commands fall into the counts
    // below.
    ASSERT_EQ(hs.scanDone, 1);

    const struct {
        LONG mode;
        const char *name;
        bool opens;
    } cases[] = {
        {ACTION_FINDINPUT, "Nope", false},
        {ACTION_FINDOUTPUT, "", false},
        {ACTION_FINDUPDATE, "a/b", false},
        {ACTION_FINDINPUT, "Hello", true},
        {ACTION_FINDUPDATE, "Hello", true},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so the commands counted belong to this one open and, if it worked,
        // its close.
        HostDiskLogClear(unit);
        struct FileHandle *fh = Open(c.mode, c.name);
        EXPECT_EQ(fh != nullptr, c.opens) << c.name;
        if (fh) {
            // The close comes before the counting, so a flush or motor command from it would be
            // noticed too.
            EXPECT_EQ(End(fh), DOSTRUE);
        }
        // A refused open sends one update, which writes out the drive's track buffer, and one
        // motor command.
        EXPECT_EQ(CommandsLogged(ETD_UPDATE), c.opens ? 0u : 1u) << c.name;
        EXPECT_EQ(CommandsLogged(TD_MOTOR), c.opens ? 0u : 1u) << c.name;
    }
}

} // namespace

namespace {

// A file grows and its disk leaves the drive within the write-back's second,
// so the disk's BAM never learns of the new sectors. When the disk returns
// and the file is still open, those sectors must not be handed to another
// file.
TEST_F(OpenTest, DiskBackWithTheFileOpenKeepsTheSectorsItTook)
{
    D64Image disk = Formatted();
    disk.AddFile("Hello", Bytes(10));
    Start(disk);
    struct FileHandle *fh = Open(ACTION_FINDUPDATE, "Hello");
    ASSERT_NE(fh, nullptr) << res2;
    // The file grows from one sector to three, so two new ones are marked as used in memory only.
    ASSERT_EQ(Write(fh, Bytes(600, 3)), 600);
    // The disk as it is before the write-back: the chain already leads into the two new sectors,
    // while the disk's BAM still calls them free.
    D64Image left = OnDisk();
    Remove();
    Insert(left);
    // Closed on the returned disk, whose BAM was read anew, with the file still open all through
    // the change.
    ASSERT_EQ(End(fh), DOSTRUE) << res2;
    // 2000 bytes need eight sectors, enough for the allocator to come upon the two in question if
    // they counted as free.
    PutFile("other", Bytes(2000, 9));
    WriteBack();
    D64Image after = OnDisk();
    // A sector given out twice would hold the other file's data here, and the check of the BAM
    // would find it in two chains.
    EXPECT_EQ(after.ReadFile("Hello"), Bytes(600, 3));
    EXPECT_EQ(after.ReadFile("other"), Bytes(2000, 9));
    ExpectBamMatchesFiles(after);
}

} // namespace
