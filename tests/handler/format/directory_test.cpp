// The directory table: loading the chain, compaction, and the deferred
// write-back on track 18, checked through the manual clock and by reading
// the disk back with the independent image reader.
#include <cstring>

#include <devices/trackdisk.h>
#include <proto/exec.h>

#include "d64_image.h"
#include "disk.h"
#include "disk_fixture.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

namespace {

using Ts = D64Image::Ts;

// The name goes through HostName, so tests can write it in plain host characters. The defaults
// make a closed PRG starting at 1/0, enough where only slots and chains are checked.
D64Image::Entry FileEntry(const std::string &name, uint8_t type = 0x82, Ts first = {1, 0})
{
    D64Image::Entry entry;
    entry.type = type;
    entry.name = D64Image::HostName(name);
    entry.first = first;
    return entry;
}

class Directory : public DiskFixture {
protected:
    // Puts the disk in the drive and loads its BAM and directory as a
    // mount does.
    void Mount(const D64Image &disk)
    {
        // The disk has to be in the drive before the BAM is read from 18/0 and before
        // LoadDirectory follows the chain. The ASSERT macros return without a value, so this
        // helper must stay void.
        UseDisk(disk.Data());
        hs.bam = ReadTS(18, 0);
        ASSERT_NE(hs.bam, nullptr);
        ASSERT_EQ(LoadDirectory(), 1);
        // WriteDirectory writes nothing while curVolume is NULL, so a mounted test needs it set.
        // Clearing the log after that keeps the mount's own commands out of BlocksWritten.
        hs.curVolume = &volume;
        ClearLog();
    }

    static D64Image Formatted()
    {
        D64Image disk;
        disk.Format("work");
        return disk;
    }

    // An entry the way a created file looks in the table.
    static void PutEntry(LONG slot, UBYTE type, const char *name, UBYTE track, UBYTE sector)
    {
        // Only the slot is filled; hs.entryCount stays as it was and the test raises it itself.
        // The name is copied as raw disk bytes, without conversion, and must fit in dir_Name.
        struct DirEntry &e = hs.dirTable[slot];
        std::memset(&e, 0, sizeof e);
        e.dir_Type = type;
        e.dir_FirstTrack = track;
        e.dir_FirstSector = sector;
        std::memset(e.dir_Name, 0xA0, sizeof e.dir_Name);
        std::memcpy(e.dir_Name, name, std::strlen(name));
        e.dir_BlocksLo = 1;
    }

    // Moves the clock and, when the timer's signal has come, does what the
    // event loop does with it.
    void RunTimer(ULONG micros = 1000000)
    {
        // The clock takes seconds and microseconds apart: 1000000 becomes 1 and 0, 500000 becomes
        // 0 and 500000.
        HostClockAdvance(micros / 1000000, micros % 1000000);
        // SetSignal returns the old signals and clears the timer's bit in the same call, so one
        // expiry leads to one WriteDirectory.
        if (SetSignal(0, hs.timerMask) & hs.timerMask)
            WriteDirectory();
    }

    // Parses the drive's current bytes anew, so a check sees what reached the disk and not what hs
    // holds in memory.
    D64Image OnDisk() const { return D64Image::FromBytes(DiskImage()); }

    std::vector<ULONG> BlocksWritten() const
    {
        // Log offsets are in bytes; divided by the sector size of 256 they give block numbers, in
        // the order written. Tracks 1 to 17 have 21 sectors each, so 18/0 is block 17 * 21 = 357
        // and 18/1 is block 358.
        std::vector<ULONG> blocks;
        for (const struct HostDiskCommand &c : Log())
            if (c.hdc_Command == ETD_WRITE)
                blocks.push_back(c.hdc_Offset / 256);
        return blocks;
    }
};

TEST_F(Directory, EmptyDirectoryIsWrittenAsTheSingleFirstSector)
{
    Mount(Formatted());
    EXPECT_EQ(hs.entryCount, 0);
    ScheduleDirWrite();
    RunTimer();
    // The order counts too: the directory sector goes out first, the BAM after it.
    EXPECT_EQ(BlocksWritten(), (std::vector<ULONG>{358, 357}));
    D64Image disk = OnDisk();
    std::vector<uint8_t> expected(256, 0);
    // A link of 0/0xFF marks the last sector of the chain.
    expected[1] = 0xFF;
    auto first = disk.Sector(18, 1);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), expected);
    // Of the 19 sectors on track 18, the BAM and 18/1 are taken.
    EXPECT_EQ(disk.FreeOnTrack(18), 17);
    EXPECT_GT(volume.vr_ListingLen, 0u) << "the listing is rebuilt";
}

struct LayoutCase {
    const char *name;
    LONG entries;
    std::vector<Ts> chain;
};

// gtest finds this overload through the namespace of LayoutCase and prints the case's name in
// failure messages.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class DirectoryLayout : public Directory, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DirectoryLayout, FollowsTheDriveOrderOnTrack18)
{
    const LayoutCase &c = GetParam();
    Mount(Formatted());
    for (LONG i = 0; i < c.entries; i++) {
        std::string name = "F" + std::to_string(i); // stored as is: reads back as f<i>
        PutEntry(i, 0x82, name.c_str(), 1, 0);
    }
    hs.entryCount = c.entries;
    ScheduleDirWrite();
    RunTimer();

    D64Image disk = OnDisk();
    EXPECT_EQ(disk.DirChain(), c.chain);
    auto last = disk.Sector(c.chain.back().track, c.chain.back().sector);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(last[1], 0xFF);
    std::vector<D64Image::Entry> listed = disk.Directory();
    ASSERT_EQ(listed.size(), static_cast<size_t>(c.entries));
    if (c.entries) {
        EXPECT_EQ(listed.back().name, D64Image::HostName("f" + std::to_string(c.entries - 1)));
    }
    // Every directory sector is marked used, the rest of track 18 free.
    for (int s = 0; s < 19; s++) {
        // Sector 0 holds the BAM, so it counts as used although the chain does not run through it.
        bool inChain = s == 0;
        for (const Ts &t : c.chain)
            inChain |= t.sector == s;
        EXPECT_EQ(disk.IsFree(18, s), !inChain) << "18/" << s;
    }
    // Eight entries take two directory sectors and leave 19 - 1 - 2 = 16 free; the full table
    // leaves none.
    EXPECT_EQ(disk.FreeOnTrack(18), 19 - 1 - static_cast<int>(c.chain.size()));
}

std::vector<Ts> DriveOrder(size_t n)
{
    // The chain goes up in steps of three from sector 1, then starts again at 2 and at 3, so three
    // sectors are 1, 4 and 7. The table has 18 entries, the upper limit for n.
    const uint8_t order[] = {1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18};
    std::vector<Ts> chain;
    for (size_t i = 0; i < n; i++)
        chain.push_back(Ts{18, order[i]});
    return chain;
}

// A sector holds eight slots. Eight entries fill the first one and still get a second, empty
// sector, so Eight and Nine share a chain. At 144 all 18 sectors are full and no further one
// follows.
INSTANTIATE_TEST_SUITE_P(Directory, DirectoryLayout,
                         ::testing::Values(LayoutCase{"Eight", 8, DriveOrder(2)}, LayoutCase{"Nine", 9, DriveOrder(2)},
                                           LayoutCase{"Seventeen", 17, DriveOrder(3)},
                                           LayoutCase{"Full", 144, DriveOrder(18)}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) { return info.param.name; });

TEST_F(Directory, ChainLeavingTrack18IsLoadedAndLaidOutAgainOnIt)
{
    D64Image disk = Formatted();
    for (int i = 0; i < 8; i++)
        disk.AddEntry(FileEntry("a" + std::to_string(i)));
    // The eight files fill 18/1, so the ninth lands in 19/0, and its type 0x81 makes it
    // recognisable in slot 8.
    disk.AppendDirSector(19, 0);
    disk.AddEntry(FileEntry("last", 0x81, {2, 0}));
    Mount(disk);
    EXPECT_EQ(hs.entryCount, 9);
    EXPECT_EQ(hs.dirTable[8].dir_Type, 0x81);

    ScheduleDirWrite();
    RunTimer();
    D64Image after = OnDisk();
    EXPECT_EQ(after.DirChain(), DriveOrder(2));
    EXPECT_EQ(after.Directory().size(), 9u);
    EXPECT_FALSE(after.IsFree(19, 0)) << "the old sector stays marked used";
}

// A link back to a sector already read ends the chain: each slot is loaded
// once, and the write-back lays the chain out anew.
TEST_F(Directory, ChainRunningInACircleEndsWhereItComesBack)
{
    struct Case {
        const char *name;
        int files;
        Ts from, to; // the link that closes the circle
        LONG loaded;
    } cases[] = {
        {"Self", 4, {18, 1}, {18, 1}, 4},
        {"BackToTheFirst", 9, {18, 4}, {18, 1}, 9},
        {"BackToTheSecond", 17, {18, 7}, {18, 4}, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        D64Image disk = Formatted();
        // Each file starts at the sector numbered like its slot, so a slot loaded twice or out of
        // order shows up in dir_FirstSector.
        for (int i = 0; i < c.files; i++)
            disk.AddEntry(FileEntry("f" + std::to_string(i), 0x82, {1, static_cast<uint8_t>(i)}));
        disk.SetLink(c.from.track, c.from.sector, c.to.track, c.to.sector);
        Mount(disk);
        ASSERT_EQ(hs.entryCount, c.loaded);
        for (LONG i = 0; i < c.loaded; i++)
            EXPECT_EQ(hs.dirTable[i].dir_FirstSector, i) << "slot " << i;

        ScheduleDirWrite();
        RunTimer();
        D64Image after = OnDisk();
        // 4, 9 and 17 files give 1, 2 and 3 sectors.
        EXPECT_EQ(after.DirChain(), DriveOrder(c.files / 8 + 1));
        EXPECT_EQ(after.Directory().size(), static_cast<size_t>(c.files));
    }
}

TEST_F(Directory, UnreadableSectorFailsTheLoad)
{
    D64Image disk = Formatted();
    for (int i = 0; i < 9; i++)
        disk.AddEntry(FileEntry("f" + std::to_string(i)));
    UseDisk(disk.Data());
    // The ninth file is in 18/4, so the load gets through the first sector and fails on the
    // second. The fault is permanent, so reading again cannot get past it.
    HostDiskFailBlock(unit, BlockOf(18, 4), HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    EXPECT_EQ(LoadDirectory(), 0);

    // Tracks end at 35. With this link 18/4 is no longer part of the chain, so the bad link alone
    // must fail the load.
    disk.SetLink(18, 1, 36, 0); // a link off the disk
    UseDisk(disk.Data());
    EXPECT_EQ(LoadDirectory(), 0);
}

TEST_F(Directory, NewDiskReplacesTheWholeTable)
{
    D64Image big = Formatted();
    for (int i = 0; i < 24; i++)
        big.AddEntry(FileEntry("big" + std::to_string(i)));
    Mount(big);
    ASSERT_EQ(hs.entryCount, 24);

    // The second disk fills slots 0 to 7 only, while the first one had filled slots up to 23.
    D64Image small = Formatted();
    for (int i = 0; i < 8; i++)
        small.AddEntry(FileEntry("s" + std::to_string(i)));
    Mount(small);
    ASSERT_EQ(hs.entryCount, 8);
    // A ninth file goes into a second sector whose other slots are empty.
    PutEntry(8, 0x82, "NEW", 3, 0);
    hs.entryCount = 9;
    ScheduleDirWrite();
    RunTimer();
    D64Image after = OnDisk();
    ASSERT_EQ(after.DirChain(), DriveOrder(2));
    // Slot 0 of 18/4 is the new file. The others come from table slots 9 to 15, where entries of
    // the first disk would show if the load had left them. Byte 2 of a slot is its type.
    for (int slot = 1; slot < 8; slot++)
        EXPECT_EQ(after.Slot({18, 4}, slot)[2], 0) << "slot " << slot;
}

TEST_F(Directory, WriteBackTrimsTrailingEmptySlotsOnly)
{
    Mount(Formatted());
    PutEntry(0, 0x82, "A", 1, 0);
    PutEntry(1, 0x82, "B", 1, 1);
    PutEntry(2, 0x82, "C", 1, 2);
    hs.entryCount = 3;
    hs.dirTable[1].dir_Type = 0; // deleted in the middle
    hs.dirTable[2].dir_Type = 0; // deleted at the end
    ScheduleDirWrite();
    RunTimer();
    // Counting back from 3, slots 2 and 1 are empty and slot 0 is in use.
    EXPECT_EQ(hs.entryCount, 1);
    EXPECT_EQ(OnDisk().Directory().size(), 1u);
}

TEST_F(Directory, BurstOfChangesIsWrittenOnceASecondAfterTheLast)
{
    Mount(Formatted());
    ScheduleDirWrite();
    RunTimer(500000);
    // Each new change starts the one-second wait again, so the write falls due at 1.9 s, not at
    // 1.0 s.
    ScheduleDirWrite();
    RunTimer(400000);
    ScheduleDirWrite();
    RunTimer(900000); // 1.8 s from the first change, 0.9 s from the last
    EXPECT_TRUE(BlocksWritten().empty());
    RunTimer(100000);
    EXPECT_EQ(BlocksWritten(), (std::vector<ULONG>{358, 357}));
    RunTimer(5000000);
    EXPECT_EQ(BlocksWritten().size(), 2u) << "one write-back only";
}

TEST_F(Directory, CancelledWriteBackWritesNothingAndLeavesNoSignal)
{
    Mount(Formatted());
    PutEntry(0, 0x82, "A", 1, 0);
    hs.entryCount = 1;
    ScheduleDirWrite();
    // One microsecond short of the second, so the request is still running when it is cancelled.
    HostClockAdvance(0, 999999);
    CancelDirWrite();
    // SetSignal with two zeros reads the signals without changing them.
    EXPECT_EQ(SetSignal(0, 0) & hs.timerMask, 0u) << "the aborted request's signal is dropped";
    EXPECT_EQ(HostTimerPending(), 0u);
    HostClockAdvance(5, 0);
    EXPECT_EQ(SetSignal(0, 0) & hs.timerMask, 0u) << "nothing falls due later";
    EXPECT_TRUE(BlocksWritten().empty());
}

TEST_F(Directory, WriteBackNeedsAMountedVolume)
{
    Mount(Formatted());
    ScheduleDirWrite();
    // The timer still runs out and RunTimer calls WriteDirectory, which has to notice the missing
    // volume itself.
    hs.curVolume = NULL;
    RunTimer();
    EXPECT_TRUE(BlocksWritten().empty());
}

// DEL entries are the listing's art: only empty slots go.
TEST_F(Directory, CompactionKeepsFilesAndDelEntriesInOrderAndClearsTheRest)
{
    Mount(Formatted());
    const UBYTE types[] = {0x82, 0x00, 0x80, 0x81, 0x00, 0xC2, 0x00};
    for (LONG i = 0; i < 7; i++) {
        PutEntry(i, types[i], "X", 1, static_cast<UBYTE>(i));
        hs.dirTable[i].dir_LinkTrack = 18;
        hs.dirTable[i].dir_LinkSector = 4;
    }
    hs.entryCount = 7;
    CompactDirectory();
    ASSERT_EQ(hs.entryCount, 4);
    const UBYTE keptSectors[] = {0, 2, 3, 5};
    for (LONG i = 0; i < 4; i++) {
        EXPECT_EQ(hs.dirTable[i].dir_FirstSector, keptSectors[i]);
        EXPECT_EQ(hs.dirTable[i].dir_LinkTrack, 0);
        EXPECT_EQ(hs.dirTable[i].dir_LinkSector, 0);
    }
    const UBYTE *rest = reinterpret_cast<const UBYTE *>(&hs.dirTable[4]);
    for (size_t i = 0; i < (DIR_SLOTS - 4) * sizeof(struct DirEntry); i++)
        ASSERT_EQ(rest[i], 0) << "byte " << i;
}

} // namespace

namespace {

// A write-back the device refuses is tried again a second later, a few
// times at most, so a passing fault does not leave the old BAM on the disk.
TEST_F(Directory, RefusedWriteBackIsTriedAgain)
{
    Mount(Formatted());
    PutEntry(0, 0x82, "F0", 1, 0);
    // Takes a sector in the BAM in memory, so track 1 has 20 free there and 21 on the disk until a
    // BAM write succeeds.
    ASSERT_NE(AllocSector(1, 0), 0);
    // Block 357 is the BAM; the fault is used up after one refused write.
    HostDiskFailBlock(unit, 357, HOST_FAULT_WRITE, 1);
    ScheduleDirWrite();
    RunTimer();
    EXPECT_EQ(hs.softErrors, 1u);
    EXPECT_EQ(OnDisk().FreeOnTrack(1), 21) << "the refused BAM";
    EXPECT_EQ(hs.dirWritePending, 1);

    RunTimer();
    EXPECT_EQ(OnDisk().FreeOnTrack(1), 20);
    EXPECT_EQ(hs.dirWritePending, 0);
    EXPECT_EQ(hs.dirWriteRetries, 0);

    // A fault that stays costs a bounded number of tries.
    HostDiskFailBlock(unit, 357, HOST_FAULT_WRITE, HOST_FAULT_ALWAYS);
    ScheduleDirWrite();
    ClearLog();
    // Twenty seconds are more than the eleven tries need, so an endless retry would push the count
    // above 22.
    for (int second = 0; second < 20; second++)
        RunTimer();
    EXPECT_EQ(BlocksWritten().size(), 2u * 11) << "the first write-back and ten more";
    EXPECT_EQ(hs.dirWritePending, 0);
}

} // namespace
