// Reading, writing and seeking open files and the virtual files through
// packets to the real handler, with the disk read back afterwards by the
// independent image reader.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <devices/trackdisk.h>
#include <host/host.h>

#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = std::vector<uint8_t>;
using Ts = D64Image::Ts;

constexpr ULONG kImageSize = D64Image::kImageSize;
constexpr ULONG kData = 254; // data bytes of a file sector

ByteVec Patched(ByteVec base, ULONG pos, const ByteVec &data)
{
    if (base.size() < pos + data.size())
        base.resize(pos + data.size());
    std::copy(data.begin(), data.end(), base.begin() + pos);
    return base;
}

struct ReadWrite : Scenario {
    D64Image disk = Formatted();
    ByteVec content;
    D64Image::Entry entry;
    int freeBefore = 0; // sectors free before the write, track 18 left out
    ByteVec expected;   // the file once written

    // A fresh disk holding the file "data" of `size` bytes.
    void StartWithFile(size_t size, bool writeProtected = false)
    {
        content = Bytes(size, 5);
        entry = disk.AddFile("data", content);
        Start(disk, writeProtected);
    }

    // Without read-ahead, so that a block is read only when a packet needs it.
    void StartWithoutScan(const D64Image &image)
    {
        unit = TestUnit();
        ASSERT_TRUE(HostDiskInsert(unit, image.Data().data(), static_cast<ULONG>(image.Data().size()), FALSE));
        handler = StartHandler("DEVICE=tarnex-test.device UNIT=0 NOAUTOSCAN");
        ASSERT_EQ(handler->hh_Res1, DOSTRUE);
        Settle();
    }

    struct FileHandle *OpenOk(LONG mode, const char *name)
    {
        struct FileHandle *fh = Open(mode, name);
        EXPECT_NE(fh, nullptr) << "open of " << name << " failed with " << res2;
        return fh;
    }

    // "data" of `initial` bytes on a fresh disk, open for update at `pos`,
    // and what it must hold once `data` is written there.
    struct FileHandle *StartForWrite(size_t initial, ULONG pos, const ByteVec &data)
    {
        StartWithFile(initial);
        freeBefore = disk.FreeTotal(false);
        expected = Patched(content, pos, data);
        return DataAt(pos);
    }

    // "data" open for update at this position.
    struct FileHandle *DataAt(ULONG pos)
    {
        struct FileHandle *fh = OpenOk(ACTION_FINDUPDATE, "data");
        if (fh) {
            EXPECT_EQ(Seek(fh, static_cast<LONG>(pos), OFFSET_BEGINNING), 0);
        }
        return fh;
    }

    // The position as the record must hold it on this chain: past position
    // 0 it lies in the sector of its last byte, a sector's end included.
    void ExpectAt(const struct FileHandle *fh, const std::vector<Ts> &chain, ULONG pos)
    {
        const struct OpenFile *r = Record(fh);
        EXPECT_EQ(r->of_Pos, pos);
        size_t index = pos == 0 ? 0 : (pos - 1) / kData;
        ASSERT_LT(index, chain.size()) << "position " << pos;
        EXPECT_EQ(r->of_CurTrack, chain[index].track) << "position " << pos;
        EXPECT_EQ(r->of_CurSector, chain[index].sector) << "position " << pos;
        EXPECT_EQ(r->of_CurOffset, pos - index * kData) << "position " << pos;
    }

    // "data" of three sectors open in this mode, then its chain broken
    // through the image: the second sector's link names track 36.
    struct FileHandle *OpenAndBreakChain(LONG mode, std::vector<Ts> *chain)
    {
        StartWithFile(700);
        *chain = disk.ReadChain(entry.first).sectors;
        EXPECT_EQ(chain->size(), 3u);
        struct FileHandle *fh = OpenOk(mode, "data");
        struct FileHandle *image = OpenOk(ACTION_FINDUPDATE, "$d64");
        if (!fh || !image || chain->size() != 3)
            return nullptr;
        EXPECT_EQ(Seek(image, static_cast<LONG>(OffsetOf((*chain)[1])), OFFSET_BEGINNING), 0);
        const UBYTE track36 = 36;
        EXPECT_EQ(Write(image, &track36, 1), 1);
        EXPECT_EQ(DiskBytes()[OffsetOf((*chain)[1])], 36);
        return fh;
    }

    // Byte offsets on the device of every block written since the log was cleared.
    std::vector<ULONG> WrittenOffsets() const
    {
        std::vector<ULONG> offsets;
        for (ULONG i = 0; i < HostDiskLogSize(unit); i++) {
            struct HostDiskCommand c;
            EXPECT_TRUE(HostDiskLogEntry(unit, i, &c));
            if (c.hdc_Command == ETD_WRITE || c.hdc_Command == CMD_WRITE)
                offsets.push_back(c.hdc_Offset);
        }
        return offsets;
    }

    static ULONG OffsetOf(Ts ts) { return static_cast<ULONG>(D64Image::OffsetOf(ts.track, ts.sector)); }
    static ULONG BlockOf(Ts ts) { return static_cast<ULONG>(D64Image::BlockOf(ts.track, ts.sector)); }

    // The disk as the handler's cache holds it, BAM in memory included.
    static D64Image InMemory() { return D64Image::FromBytes(ByteVec(hs.cache, hs.cache + kImageSize)); }
};

template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    return "Case" + std::to_string(info.index);
}

// --- Reading ---

TEST_F(ReadWrite, FileReadsAlongItsChainAndAnswersZeroAtTheEnd)
{
    StartWithFile(300);
    std::vector<Ts> chain = disk.ReadChain(entry.first).sectors;
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_EQ(disk.Sector(chain[1].track, chain[1].sector)[1], 47);

    struct FileHandle *whole = OpenOk(ACTION_FINDINPUT, "data");
    ASSERT_NE(whole, nullptr);
    ByteVec buffer(1000, 0xEE);
    EXPECT_EQ(Read(whole, buffer.data(), 1000), 300);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 300), content);
    EXPECT_EQ(buffer[300], 0xEE) << "nothing delivered past the end";
    ExpectAt(whole, chain, 300);
    EXPECT_EQ(Read(whole, buffer.data(), 1000), 0);
    EXPECT_EQ(res2, 0);

    // A length with its top bit set is cut to the rest of the file.
    EXPECT_EQ(Seek(whole, 0, OFFSET_BEGINNING), 300);
    EXPECT_EQ(Read(whole, buffer.data(), 0xFFFFFFFFUL), 300);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 300), content);

    struct FileHandle *parts = OpenOk(ACTION_FINDINPUT, "data");
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(Read(parts, buffer.data(), 254), 254);
    ExpectAt(parts, chain, 254); // the first sector used up, not yet left
    EXPECT_EQ(Read(parts, buffer.data(), 10), 10);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 10), ByteVec(content.begin() + 254, content.begin() + 264));
    ExpectAt(parts, chain, 264);
    EXPECT_EQ(Read(parts, buffer.data(), 0), 0);
    EXPECT_EQ(res2, 0);
    ExpectAt(parts, chain, 264);
}

TEST_F(ReadWrite, ImageReadsTheDiskBlockByBlock)
{
    StartWithFile(300);
    ByteVec disk = DiskBytes();
    struct FileHandle *fh = OpenOk(ACTION_FINDINPUT, "$d64");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Record(fh)->of_Size, kImageSize);

    EXPECT_EQ(Seek(fh, 100, OFFSET_BEGINNING), 0);
    ByteVec buffer(kImageSize);
    EXPECT_EQ(Read(fh, buffer.data(), 300), 300); // 156 bytes of block 0, 144 of block 1
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 300), ByteVec(disk.begin() + 100, disk.begin() + 400));
    EXPECT_EQ(Record(fh)->of_Pos, 400u);

    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), 400);
    EXPECT_EQ(Read(fh, buffer.data(), kImageSize), static_cast<SIPTR>(kImageSize));
    EXPECT_EQ(buffer, disk);
    EXPECT_EQ(Read(fh, buffer.data(), 10), 0);
    EXPECT_EQ(res2, 0);

    EXPECT_EQ(Seek(fh, -256, OFFSET_END), static_cast<SIPTR>(kImageSize));
    EXPECT_EQ(Read(fh, buffer.data(), 1000), 256);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 256), ByteVec(disk.end() - 256, disk.end()));
}

TEST_F(ReadWrite, ListingIconAndOptimiseReadFromMemory)
{
    StartWithFile(300);

    struct FileHandle *listing = OpenOk(ACTION_FINDINPUT, "$");
    ASSERT_NE(listing, nullptr);
    ByteVec text = ReadRest(listing, 7);
    std::string expected(hs.curVolume->vr_Listing, hs.curVolume->vr_ListingLen);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
    EXPECT_NE(expected.find("2    \"data\""), std::string::npos) << expected;
    EXPECT_NE(expected.find("BLOCKS FREE."), std::string::npos) << expected;

    // The listing cannot be written: nothing is, and nothing fails.
    ByteVec before = DiskBytes();
    EXPECT_EQ(Seek(listing, 0, OFFSET_BEGINNING), static_cast<SIPTR>(text.size()));
    EXPECT_EQ(Write(listing, "hello", 5), 0);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(ReadRest(listing), text);
    EXPECT_EQ(DiskBytes(), before);

    struct FileHandle *icon = OpenOk(ACTION_FINDINPUT, "Disk.info");
    ASSERT_NE(icon, nullptr);
    ByteVec iconBytes = ReadRest(icon, 100);
    ASSERT_EQ(iconBytes.size(), static_cast<size_t>(BUILTIN_ICON_SIZE));
    EXPECT_EQ(iconBytes, ByteVec(hs.iconData, hs.iconData + hs.iconSize));
    EXPECT_EQ(iconBytes[0], 0xE3); // the icon file's magic
    EXPECT_EQ(iconBytes[1], 0x10);

    struct FileHandle *opt = OpenOk(ACTION_FINDINPUT, "$opt");
    ASSERT_NE(opt, nullptr);
    ByteVec buffer(100, 0xEE);
    EXPECT_EQ(Read(opt, buffer.data(), 100), 0);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(buffer, ByteVec(100, 0xEE));
}

// --- Writing ---

TEST_F(ReadWrite, ImageWritesReachTheDiskAtOnce)
{
    StartWithFile(300);
    ByteVec expected = DiskBytes();
    struct FileHandle *fh = OpenOk(ACTION_FINDUPDATE, "$d64");
    ASSERT_NE(fh, nullptr);
    ByteVec data = Bytes(300, 9);

    EXPECT_EQ(Seek(fh, static_cast<LONG>(kImageSize - 48), OFFSET_BEGINNING), 0);
    EXPECT_EQ(Write(fh, data), 48);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(Record(fh)->of_Pos, kImageSize);
    EXPECT_EQ(Record(fh)->of_Size, kImageSize);
    std::copy_n(data.begin(), 48, expected.end() - 48);
    EXPECT_EQ(Write(fh, data), 0) << "nothing is left after the end";

    // Across three blocks.
    EXPECT_EQ(Seek(fh, 1000, OFFSET_BEGINNING), static_cast<SIPTR>(kImageSize));
    HostDiskLogClear(unit);
    EXPECT_EQ(Write(fh, data), 300);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(WrittenOffsets(), (std::vector<ULONG>{768, 1024, 1280}));
    expected = Patched(expected, 1000, data);
    EXPECT_EQ(DiskBytes(), expected);

    EXPECT_EQ(Seek(fh, 1000, OFFSET_BEGINNING), 1300);
    ByteVec back(300);
    EXPECT_EQ(Read(fh, back.data(), 300), 300);
    EXPECT_EQ(back, data);
}

struct WriteCase {
    const char *what;
    size_t initial; // size of "data" before
    ULONG pos;      // where the write starts
    size_t length;
    uint16_t blocks;   // sectors of the chain afterwards
    uint8_t lastEnd;   // byte 1 of its last sector
    size_t writes;     // device writes of the packet
};
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.what; }

struct Writes : ReadWrite, ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, OverwriteInPlaceAndGrowTheChain)
{
    const WriteCase &c = GetParam();
    ByteVec data = Bytes(c.length, 0x55);
    struct FileHandle *fh = StartForWrite(c.initial, c.pos, data);
    ASSERT_NE(fh, nullptr);
    HostDiskLogClear(unit);
    EXPECT_EQ(Write(fh, data), static_cast<SIPTR>(c.length));
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(Record(fh)->of_Size, expected.size());
    EXPECT_EQ(Record(fh)->of_Blocks, c.blocks);

    // Every sector of the chain is on the disk before the packet is answered;
    // the directory and the BAM are not written by it.
    D64Image::Chain chain = OnDisk().ReadChain(entry.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, expected);
    std::vector<ULONG> written = WrittenOffsets();
    EXPECT_EQ(written.size(), c.writes);
    for (ULONG offset : written)
        EXPECT_TRUE(std::any_of(chain.sectors.begin(), chain.sectors.end(),
                                [&](Ts ts) { return OffsetOf(ts) == offset; }))
            << "a write at " << offset << " outside the chain";
    ExpectAt(fh, chain.sectors, static_cast<ULONG>(c.pos + c.length));

    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    D64Image now = OnDisk();
    D64Image::Entry e = now.Find("data");
    EXPECT_EQ(e.blocks, c.blocks);
    chain = now.ReadChain(e.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, expected);
    ASSERT_EQ(chain.sectors.size(), c.blocks);
    Ts last = chain.sectors.back();
    EXPECT_EQ(now.Sector(last.track, last.sector)[1], c.lastEnd);
    for (Ts ts : chain.sectors)
        EXPECT_FALSE(now.IsFree(ts.track, ts.sector));
    EXPECT_EQ(now.FreeTotal(false), freeBefore - (c.blocks - static_cast<int>(D64Image::SectorsFor(c.initial))));
}

INSTANTIATE_TEST_SUITE_P(
    ReadWrite, Writes,
    ::testing::Values(WriteCase{"254 bytes fill an empty file's sector", 0, 0, 254, 1, 255, 1},
                      WriteCase{"one byte more starts a second sector", 254, 254, 1, 2, 2, 2},
                      WriteCase{"10 bytes over a 100-byte file", 100, 0, 10, 1, 101, 1},
                      WriteCase{"nothing", 100, 40, 0, 1, 101, 0},
                      WriteCase{"over the middle of a chain", 600, 200, 300, 3, 93, 2},
                      WriteCase{"on past the end", 300, 290, 300, 3, 83, 3},
                      WriteCase{"from the end of a full sector", 508, 508, 254, 3, 255, 2}),
    CaseName<WriteCase>);

TEST_F(ReadWrite, GrowingFileLinksTheNextSectorByTheInterleave)
{
    Start(Formatted());
    struct FileHandle *fh = OpenOk(ACTION_FINDOUTPUT, "new");
    ASSERT_NE(fh, nullptr);
    const Ts first{17, 6}, second{17, 12};
    ASSERT_EQ(Record(fh)->of_FirstTrack, first.track);
    ASSERT_EQ(Record(fh)->of_FirstSector, first.sector);
    ByteVec data = Bytes(255, 3);

    HostDiskLogClear(unit);
    EXPECT_EQ(Write(fh, data.data(), 254), 254);
    EXPECT_EQ(WrittenOffsets(), std::vector<ULONG>{OffsetOf(first)});
    D64Image now = OnDisk();
    EXPECT_EQ(now.Sector(first.track, first.sector)[0], 0);
    EXPECT_EQ(now.Sector(first.track, first.sector)[1], 255);
    EXPECT_EQ(Record(fh)->of_Blocks, 1);
    EXPECT_EQ(InMemory().FreeOnTrack(17), 20) << "no sector taken for a full one";

    // The full sector is written again with its new link, once the new
    // sector holds its data.
    HostDiskLogClear(unit);
    EXPECT_EQ(Write(fh, data.data() + 254, 1), 1);
    EXPECT_EQ(WrittenOffsets(), (std::vector<ULONG>{OffsetOf(second), OffsetOf(first)}));
    now = OnDisk();
    EXPECT_EQ(now.Sector(first.track, first.sector)[0], second.track);
    EXPECT_EQ(now.Sector(first.track, first.sector)[1], second.sector);
    auto s = now.Sector(second.track, second.sector);
    EXPECT_EQ(ByteVec(s.begin(), s.begin() + 3), (ByteVec{0, 2, data[254]}));
    EXPECT_EQ(ByteVec(s.begin() + 3, s.end()), ByteVec(253, 0));
    EXPECT_EQ(Record(fh)->of_Blocks, 2);
    EXPECT_EQ(Record(fh)->of_Size, 255u);
    EXPECT_FALSE(InMemory().IsFree(second.track, second.sector));

    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_EQ(OnDisk().ReadFile("new"), data);
    EXPECT_EQ(OnDisk().Find("new").blocks, 2);
}

TEST_F(ReadWrite, DiskFullKeepsWhatWasWritten)
{
    content = Bytes(300, 1);
    entry = disk.AddFile("data", content);
    for (int t = 1; t <= 35; t++)
        for (int s = 0; t != 18 && s < D64Image::SectorsOnTrack(t); s++)
            if (disk.IsFree(t, s))
                disk.SetUsed(t, s);
    Start(disk);

    struct FileHandle *fh = DataAt(300);
    ASSERT_NE(fh, nullptr);
    ByteVec data = Bytes(500, 2);
    EXPECT_EQ(Write(fh, data), 208); // the rest of the second sector
    EXPECT_EQ(res2, ERROR_DISK_FULL);
    std::vector<Ts> chain = disk.ReadChain(entry.first).sectors;
    ExpectAt(fh, chain, 508);
    EXPECT_EQ(Record(fh)->of_Size, 508u);
    EXPECT_EQ(Record(fh)->of_Blocks, 2);

    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    ByteVec expected = Patched(content, 300, ByteVec(data.begin(), data.begin() + 208));
    EXPECT_EQ(OnDisk().ReadFile("data"), expected);
    EXPECT_EQ(OnDisk().Find("data").blocks, 2);
    EXPECT_EQ(OnDisk().FreeTotal(false), 0);
}

TEST_F(ReadWrite, ReadOnlyVolumeRefusesWrites)
{
    StartWithFile(300, true);
    ByteVec before = DiskBytes();
    for (const char *name : {"data", "$d64"}) {
        SCOPED_TRACE(name);
        struct FileHandle *fh = OpenOk(ACTION_FINDINPUT, name);
        ASSERT_NE(fh, nullptr);
        struct OpenFile kept = *Record(fh);
        EXPECT_EQ(Write(fh, "hello", 5), -1);
        EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
        EXPECT_EQ(memcmp(&kept, Record(fh), sizeof kept), 0);
        EXPECT_EQ(End(fh), DOSTRUE);
    }
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);
}

// Written in pieces of changing sizes, read back in other pieces, and read
// from the disk by the independent reader.
struct Pieces : ReadWrite, ::testing::WithParamInterface<size_t> {};

TEST_P(Pieces, FileReadsBackAsWritten)
{
    const size_t size = GetParam();
    Start(Formatted());
    ByteVec data = Bytes(size, 17);

    struct FileHandle *fh = OpenOk(ACTION_FINDOUTPUT, "pieces");
    ASSERT_NE(fh, nullptr);
    const size_t pieces[] = {1, 253, 100, 254, 17, 508};
    for (size_t done = 0, i = 0; done < size; i++) {
        size_t piece = std::min(pieces[i % 6], size - done);
        ASSERT_EQ(Write(fh, data.data() + done, static_cast<ULONG>(piece)), static_cast<SIPTR>(piece))
            << "at " << done << ": " << res2;
        done += piece;
    }
    EXPECT_EQ(Record(fh)->of_Size, size);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), static_cast<SIPTR>(size));
    EXPECT_EQ(ReadRest(fh, 77), data);
    EXPECT_EQ(End(fh), DOSTRUE);

    EXPECT_EQ(GetFile("pieces"), data);
    WriteBack();
    D64Image now = OnDisk();
    D64Image::Entry e = now.Find("pieces");
    D64Image::Chain chain = now.ReadChain(e.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, data);
    EXPECT_EQ(e.blocks, D64Image::SectorsFor(size));
    EXPECT_EQ(chain.sectors.size(), D64Image::SectorsFor(size));
    EXPECT_EQ(now.FreeTotal(false), 664 - static_cast<int>(chain.sectors.size()));
    for (Ts ts : chain.sectors)
        EXPECT_FALSE(now.IsFree(ts.track, ts.sector));
    if (size == 21 * kData) {
        for (Ts ts : chain.sectors)
            EXPECT_EQ(ts.track, 17);
        EXPECT_EQ(now.FreeOnTrack(17), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadWrite, Pieces,
                         ::testing::Values(0, 1, 253, 254, 255, 507, 508, 509, 21 * kData, 21 * kData + 1));

// --- Seeking ---

TEST_F(ReadWrite, SeeksInTheThreeModes)
{
    StartWithFile(300);
    std::vector<Ts> chain = disk.ReadChain(entry.first).sectors;
    struct FileHandle *fh = OpenOk(ACTION_FINDINPUT, "data");
    ASSERT_NE(fh, nullptr);

    const struct {
        LONG offset, mode;
        SIPTR res1;
        ULONG pos; // afterwards
    } steps[] = {
        {0, OFFSET_END, 0, 300},          // the second sector, 46 bytes in
        {10, OFFSET_BEGINNING, 300, 10},  // again from the first sector
        {-1, OFFSET_BEGINNING, -1, 10},
        {301, OFFSET_BEGINNING, -1, 10},
        {1, OFFSET_END, -1, 10},
        {0, 2, -1, 10},
        {244, OFFSET_CURRENT, 10, 254},   // the first sector's end
        {0, OFFSET_CURRENT, 254, 254},
        {-11, OFFSET_CURRENT, 254, 243},
        {-244, OFFSET_CURRENT, -1, 243},
        {-300, OFFSET_END, 243, 0},
        {255, OFFSET_CURRENT, 0, 255},
        {-301, OFFSET_END, -1, 255},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "offset " << s.offset << " mode " << s.mode);
        EXPECT_EQ(Seek(fh, s.offset, s.mode), s.res1);
        EXPECT_EQ(res2, ERROR_SEEK_ERROR);
        ExpectAt(fh, chain, s.pos);
    }
    ByteVec buffer(10);
    EXPECT_EQ(Read(fh, buffer.data(), 10), 10);
    EXPECT_EQ(buffer, ByteVec(content.begin() + 255, content.begin() + 265));
}

TEST_F(ReadWrite, FileOfAVolumeOutOfTheDriveIsRefused)
{
    StartWithFile(300);
    struct FileHandle *fh = OpenOk(ACTION_FINDINPUT, "data");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Seek(fh, 10, OFFSET_BEGINNING), 0);
    struct OpenFile kept = *Record(fh);
    Remove();

    ByteVec buffer(300);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Read(fh, buffer.data(), 100), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(Write(fh, buffer.data(), 100), -1);
    EXPECT_EQ(res2, ERROR_DEVICE_NOT_MOUNTED);
    // The file's place in its chain; what it took down of its leaving disk
    // comes after.
    EXPECT_EQ(memcmp(&kept, Record(fh), offsetof(struct OpenFile, of_Away)), 0);

    Insert(disk);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), 10);
    EXPECT_EQ(ReadRest(fh), content);
    EXPECT_EQ(DiskBytes(), disk.Data());
}

// A file's chain broken through the image while the file is open: its
// second sector's link names a track the disk does not have.
TEST_F(ReadWrite, ChainBrokenThroughTheImage)
{
    std::vector<Ts> chain;
    struct FileHandle *fh = OpenAndBreakChain(ACTION_FINDINPUT, &chain);
    ASSERT_NE(fh, nullptr);

    struct OpenFile kept = *Record(fh);
    EXPECT_EQ(Seek(fh, 600, OFFSET_BEGINNING), -1);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    EXPECT_EQ(memcmp(&kept, Record(fh), sizeof kept), 0);
    EXPECT_EQ(Seek(fh, 509, OFFSET_BEGINNING), -1) << "one byte past the second sector";
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    EXPECT_EQ(memcmp(&kept, Record(fh), sizeof kept), 0);
    EXPECT_EQ(Seek(fh, 508, OFFSET_BEGINNING), 0) << "the second sector's end needs no link";
    ExpectAt(fh, chain, 508);
    EXPECT_EQ(Seek(fh, 0, OFFSET_BEGINNING), 508);

    ByteVec buffer(1000);
    EXPECT_EQ(Read(fh, buffer.data(), 1000), 508);
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 508), ByteVec(content.begin(), content.begin() + 508));
    EXPECT_EQ(Read(fh, buffer.data(), 1000), -1) << "not the end of the file";
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    EXPECT_EQ(Record(fh)->of_Pos, 508u);
}

// A write that reaches the broken link: the bytes up to it are in the
// file, the rest could not be written, and the client is told so.
TEST_F(ReadWrite, WriteThatMeetsABrokenChainFailsThePacket)
{
    std::vector<Ts> chain;
    struct FileHandle *fh = OpenAndBreakChain(ACTION_FINDUPDATE, &chain);
    ASSERT_NE(fh, nullptr);

    ByteVec data = Bytes(600, 9);
    EXPECT_EQ(Write(fh, data.data(), 600), -1);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    ExpectAt(fh, chain, 508);
    ByteVec now = DiskBytes();
    EXPECT_EQ(ByteVec(now.begin() + OffsetOf(chain[0]) + 2, now.begin() + OffsetOf(chain[0]) + 256),
              ByteVec(data.begin(), data.begin() + 254));
    EXPECT_EQ(ByteVec(now.begin() + OffsetOf(chain[1]) + 2, now.begin() + OffsetOf(chain[1]) + 256),
              ByteVec(data.begin() + 254, data.begin() + 508));
    EXPECT_EQ(now[OffsetOf(chain[1])], 36) << "the broken link stays as it was";
}

// --- Failures ---

TEST_F(ReadWrite, ImageBlockThatCannotBeReadEndsTheRead)
{
    disk.AddFile("data", Bytes(300, 4));
    StartWithoutScan(disk);
    struct FileHandle *fh = OpenOk(ACTION_FINDINPUT, "$d64");
    ASSERT_NE(fh, nullptr);
    for (ULONG block : {1, 3})
        HostDiskFailBlock(unit, block, HOST_FAULT_READ, HOST_FAULT_ALWAYS);
    HostRequestsClear();

    EXPECT_EQ(Seek(fh, 100, OFFSET_BEGINNING), 0);
    ByteVec buffer(300);
    EXPECT_EQ(Read(fh, buffer.data(), 300), 156); // block 0 only; the requester's default is Abort All
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(ByteVec(buffer.begin(), buffer.begin() + 156),
              ByteVec(disk.Data().begin() + 100, disk.Data().begin() + 256));
    EXPECT_EQ(HostRequestCount(), 1u);
    EXPECT_EQ(Record(fh)->of_Pos, 256u);

    EXPECT_EQ(Seek(fh, 3 * 256 + 10, OFFSET_BEGINNING), 256);
    EXPECT_EQ(Read(fh, buffer.data(), 300), -1) << "not the end of the image";
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    EXPECT_EQ(Record(fh)->of_Pos, 3u * 256 + 10);
    EXPECT_EQ(HostRequestCount(), 1u) << "no further requester after Abort All";

    // The block given up is not handed out later as if it held data.
    EXPECT_EQ(Seek(fh, 256, OFFSET_BEGINNING), 3 * 256 + 10);
    EXPECT_EQ(Read(fh, buffer.data(), 10), -1);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
}

// A sector that the device refuses to write fails the packet; the record
// still describes the chain as the handler holds it, and the same write
// made again succeeds.
struct RefusedCase {
    const char *what;
    size_t initial; // size of "data" before
    ULONG pos;
    size_t length;
    Ts refused;     // its next write fails
    ULONG posAfter; // the record's position after the failure
    UWORD blocksAfter;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.what; }

struct RefusedWrites : ReadWrite, ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWrites, FailThePacketAndKeepTheFileWhole)
{
    const RefusedCase &c = GetParam();
    ByteVec data = Bytes(c.length, 0x77);
    struct FileHandle *fh = StartForWrite(c.initial, c.pos, data);
    ASSERT_NE(fh, nullptr);
    HostDiskFailBlock(unit, BlockOf(c.refused), HOST_FAULT_WRITE, 1);
    EXPECT_EQ(Write(fh, data), -1);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);

    const struct OpenFile *r = Record(fh);
    D64Image memory = InMemory();
    D64Image::Chain held = memory.ReadChain(entry.first);
    ASSERT_TRUE(held.ok) << held.error;
    EXPECT_EQ(held.sectors.size(), c.blocksAfter);
    EXPECT_EQ(r->of_Blocks, c.blocksAfter);
    EXPECT_EQ(r->of_Size, held.bytes.size());
    ExpectAt(fh, held.sectors, c.posAfter);
    EXPECT_EQ(memory.FreeTotal(false),
              freeBefore - (c.blocksAfter - static_cast<int>(D64Image::SectorsFor(c.initial))))
        << "a sector taken but not in the chain";
    // The chain on the disk never leads into a sector that was not written.
    D64Image::Chain onDisk = OnDisk().ReadChain(entry.first);
    ASSERT_TRUE(onDisk.ok) << onDisk.error;
    EXPECT_EQ(onDisk.sectors.size(), c.blocksAfter);

    EXPECT_EQ(Seek(fh, static_cast<LONG>(c.pos), OFFSET_BEGINNING), static_cast<SIPTR>(c.posAfter));
    EXPECT_EQ(Write(fh, data), static_cast<SIPTR>(c.length));
    EXPECT_EQ(res2, 0);
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    D64Image now = OnDisk();
    EXPECT_EQ(now.ReadFile("data"), expected);
    EXPECT_EQ(now.Find("data").blocks, D64Image::SectorsFor(expected.size()));
    EXPECT_EQ(now.FreeTotal(false),
              freeBefore - static_cast<int>(D64Image::SectorsFor(expected.size()) - D64Image::SectorsFor(c.initial)));
}

// "data" lies at 1/0, 1/1, ...; a chain grows from 1/0 into 1/6.
INSTANTIATE_TEST_SUITE_P(
    ReadWrite, RefusedWrites,
    ::testing::Values(RefusedCase{"a sector's data", 100, 0, 10, {1, 0}, 10, 1},
                      RefusedCase{"the link to a new sector", 254, 254, 1, {1, 0}, 254, 1},
                      RefusedCase{"the new sector", 254, 254, 1, {1, 6}, 254, 1},
                      RefusedCase{"the second of two", 300, 200, 300, {1, 1}, 500, 2}),
    CaseName<RefusedCase>);

TEST_F(ReadWrite, RefusedImageBlockWriteFailsThePacket)
{
    StartWithFile(300);
    ByteVec before = DiskBytes();
    struct FileHandle *fh = OpenOk(ACTION_FINDUPDATE, "$d64");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Seek(fh, 1000, OFFSET_BEGINNING), 0);
    HostDiskFailBlock(unit, 4, HOST_FAULT_WRITE, 1);
    ByteVec data = Bytes(300, 8);
    EXPECT_EQ(Write(fh, data), -1);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    ByteVec now = DiskBytes();
    EXPECT_EQ(ByteVec(now.begin() + 1000, now.begin() + 1024), ByteVec(data.begin(), data.begin() + 24))
        << "block 3 written before the refusal";
    EXPECT_EQ(ByteVec(now.begin() + 1024, now.end()), ByteVec(before.begin() + 1024, before.end()))
        << "nothing after the refused block";
}

TEST_F(ReadWrite, RefusedFirstSectorOfANewFileCreatesNothing)
{
    Start(Formatted());
    const Ts first{17, 6};
    HostDiskFailBlock(unit, BlockOf(first), HOST_FAULT_WRITE, 1);
    EXPECT_EQ(Open(ACTION_FINDOUTPUT, "new"), nullptr);
    EXPECT_EQ(res2, ABORT_DISK_ERROR);
    EXPECT_EQ(hs.entryCount, 0);
    EXPECT_TRUE(InMemory().IsFree(first.track, first.sector));

    struct FileHandle *fh = OpenOk(ACTION_FINDOUTPUT, "new");
    ASSERT_NE(fh, nullptr);
    EXPECT_EQ(Record(fh)->of_FirstTrack, first.track) << "the sector was given back";
    EXPECT_EQ(Record(fh)->of_FirstSector, first.sector);
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    std::vector<D64Image::Entry> entries = OnDisk().Directory();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, first);
    EXPECT_EQ(OnDisk().FreeTotal(false), 663);
}

TEST_F(ReadWrite, WriteLengthWithTopBitSetIsRefused)
{
    StartWithFile(300);
    ByteVec before = DiskBytes();
    const UBYTE byte = 1;
    for (const char *name : {"data", "$d64"}) {
        struct FileHandle *fh = OpenOk(ACTION_FINDUPDATE, name);
        ASSERT_NE(fh, nullptr);
        EXPECT_EQ(Seek(fh, 0, OFFSET_END), 0);
        for (ULONG length : {0x80000000UL, 0xFFFFFFFFUL}) {
            SCOPED_TRACE(testing::Message() << name << " " << length);
            struct OpenFile kept = *Record(fh);
            EXPECT_EQ(Write(fh, &byte, length), -1);
            EXPECT_EQ(res2, ERROR_BAD_NUMBER);
            EXPECT_EQ(memcmp(&kept, Record(fh), sizeof kept), 0);
        }
        EXPECT_EQ(End(fh), DOSTRUE);
    }
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);
    EXPECT_EQ(OnDisk().ReadFile("data"), content);
}

// A long copy changes the BAM every half second: what it has done must
// reach the disk's directory and BAM five seconds after the first change
// that is not there yet, not only once the copy stops.
TEST_F(ReadWrite, SteadyWritesReachTheDiskWithinFiveSeconds)
{
    Start(disk);
    struct FileHandle *fh = OpenOk(ACTION_FINDOUTPUT, "copy"); // the first change, at 0 s
    ASSERT_NE(fh, nullptr);
    auto listed = [this] {
        for (const D64Image::Entry &e : OnDisk().Directory())
            if (e.name == D64Image::HostName("copy"))
                return true;
        return false;
    };
    // Every write after this one takes a new sector.
    ByteVec copied = Bytes(kData, 99);
    ASSERT_EQ(Write(fh, copied), SIPTR(kData));
    int freeAtFive = -1, freeAtTen = -1;
    for (int step = 1; step <= 21; step++) { // a write every half second
        HostClockAdvance(0, 500000);
        Settle();
        const int tenths = step * 5;
        SCOPED_TRACE(testing::Message() << tenths / 10.0 << " s");
        const int free = OnDisk().FreeTotal(false);
        if (tenths < 50) {
            EXPECT_FALSE(listed());
        } else if (tenths == 50) {
            EXPECT_TRUE(listed());
            freeAtFive = free;
        } else if (tenths < 100) {
            // The write right after the write-back is the next first change.
            EXPECT_EQ(free, freeAtFive);
        } else if (tenths == 100) {
            EXPECT_LT(free, freeAtFive);
            freeAtTen = free;
        }
        ByteVec piece = Bytes(kData, uint8_t(step));
        ASSERT_EQ(Write(fh, piece), SIPTR(kData));
        copied.insert(copied.end(), piece.begin(), piece.end());
    }
    // Once the copy stops, its last changes follow a second after it.
    HostClockAdvance(0, 900000);
    Settle();
    EXPECT_EQ(OnDisk().FreeTotal(false), freeAtTen);
    HostClockAdvance(0, 100000);
    Settle();
    EXPECT_EQ(OnDisk().FreeTotal(false), freeAtTen - 2) << "the sectors of the writes at 10 and 10.5 s";
    EXPECT_EQ(End(fh), DOSTRUE);
    WriteBack();
    EXPECT_EQ(OnDisk().ReadFile("copy"), copied);
}

} // namespace
