// The disk-image builder that the handler's tests trust as their second
// opinion: its layout, its chains, and agreement with cc1541 and cbmconvert.
#include "d64_image.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Bytes = D64Image::Bytes;
using Ts = D64Image::Ts;

namespace {

// Each byte mixes its index with the seed, so a shifted, swapped or repeated stretch shows in a
// comparison. With seed 7, byte 0 is 7 and byte 1 is 138; the shift term makes byte 256 a 6, so
// the data does not repeat every 256 bytes.
Bytes Pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
    return b;
}

// A directory of the test's own, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string templ = (fs::temp_directory_path() / "d64-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and
        // the path is taken only afterwards. If it throws, the destructor does not run, and there
        // is no directory to remove.
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        path = templ;
    }
    ~TempDir() { fs::remove_all(path); }
};

void WriteHostFile(const fs::path &path, const Bytes &bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before a peer tool or Load opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadHostFile(const fs::path &path)
{
    // A file that cannot be opened reads as empty. RunIn relies on this when the shell failed
    // before it could create the log.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a peer tool in dir, its output kept out of the test log unless it fails.
int RunIn(const fs::path &dir, const std::string &command)
{
    // The cd comes first, so relative names in the command, and peer.log itself, are resolved
    // inside dir. The quotes keep a path with spaces in one piece.
    std::string line = "cd '" + dir.string() + "' && " + command + " >peer.log 2>&1";
    // This is the wait status, not the plain exit code: a tool that exits with 1 typically shows
    // as 256. Only zero counts as success.
    int status = std::system(line.c_str());
    if (status != 0) {
        Bytes log = ReadHostFile(dir / "peer.log");
        ADD_FAILURE() << command << " exited with " << status << ":\n" << std::string(log.begin(), log.end());
    }
    // The log must go on success too, because the cbmconvert test counts the files left in its
    // output directory.
    fs::remove(dir / "peer.log");
    return status;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// must end the test body itself.
#define SKIP_WITHOUT(tool)                                                                         \
    if (!fs::exists(tool)) {                                                                       \
        GTEST_SKIP() << tool << " is not installed (Debian package "                               \
                     << fs::path(tool).filename().string() << ")";                                 \
    }

} // namespace

TEST(D64Geometry, LandmarksAndPairsOffTheDisk)
{
    struct Case { int track, sector, block; };
    // Both sides of each zone border are here. Tracks 1-17 have 21 sectors, 18-24 have 19, 25-30
    // have 18 and 31-35 have 17, so the zones start at blocks 0, 357, 490 and 598, and 683 blocks
    // end at 682. Pairs off the disk give -1.
    for (Case c : {Case{1, 0, 0}, {17, 20, 356}, {18, 0, 357}, {18, 1, 358}, {24, 18, 489}, {25, 0, 490},
                   {30, 17, 597}, {31, 0, 598}, {35, 16, 682}, {1, 21, -1}, {18, 19, -1}, {25, 18, -1},
                   {31, 17, -1}, {0, 0, -1}, {36, 0, -1}, {1, -1, -1}}) {
        EXPECT_EQ(D64Image::BlockOf(c.track, c.sector), c.block) << c.track << "/" << c.sector;
        if (c.block >= 0) {
            EXPECT_EQ(D64Image::TsOf(c.block), (Ts{uint8_t(c.track), uint8_t(c.sector)}));
        }
    }
    EXPECT_THROW(D64Image::TsOf(683), std::out_of_range);
}

TEST(D64Format, BamAndDirectoryAsTheDriveWritesThem)
{
    D64Image img;
    img.Format("Work disk");
    auto bam = img.Bam();
    EXPECT_EQ((Bytes{bam[0], bam[1], bam[2], bam[3]}), (Bytes{18, 1, 0x41, 0}));

    struct Zone { int first, last; Bytes entry; };
    // An entry is the free count, then a bitmap with sector 0 in the lowest bit and 1 meaning
    // free. 21 sectors fill 8 + 8 + 5 bits, hence 0x1F last. Track 18 has lost sectors 0 and 1, so
    // its count is 17 and its first map byte 0xFC.
    for (const Zone &z : {Zone{1, 17, {21, 0xFF, 0xFF, 0x1F}}, Zone{18, 18, {17, 0xFC, 0xFF, 0x07}},
                          Zone{19, 24, {19, 0xFF, 0xFF, 0x07}}, Zone{25, 30, {18, 0xFF, 0xFF, 0x03}},
                          Zone{31, 35, {17, 0xFF, 0xFF, 0x01}}})
        for (int t = z.first; t <= z.last; t++) {
            auto e = img.BamEntry(t);
            EXPECT_EQ(Bytes(e.begin(), e.end()), z.entry) << "track " << t;
        }
    // 683 blocks less the BAM and the first directory sector. Passing false leaves out track 18
    // with its 17 free sectors, which gives 664.
    EXPECT_EQ(img.FreeTotal(), 681);
    EXPECT_EQ(img.FreeTotal(false), 664);

    // Sixteen name bytes padded with 0xA0, two more 0xA0, the default ID "YY" at 162 and 163, then
    // 0xA0, "2A" and four 0xA0, ending at 170.
    Bytes text(bam.begin() + 144, bam.begin() + 171);
    EXPECT_EQ(text, (Bytes{0xD7, 0x4F, 0x52, 0x4B, 0x20, 0x44, 0x49, 0x53, 0x4B, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0,
                           0xA0, 0xA0, 0xA0, 0xA0, 0x59, 0x59, 0xA0, 0x32, 0x41, 0xA0, 0xA0, 0xA0, 0xA0}));
    EXPECT_EQ(Bytes(bam.begin() + 171, bam.end()), Bytes(85, 0));

    auto dir = img.Sector(18, 1);
    Bytes expected(256, 0);
    // Link track 0 marks the last sector of the chain, and 0xFF says that it is used to its final
    // byte.
    expected[1] = 0xFF;
    EXPECT_EQ(Bytes(dir.begin(), dir.end()), expected);
    EXPECT_TRUE(img.Directory().empty());
}

TEST(D64Format, UsedAndFreeKeepTheCountsRight)
{
    D64Image img;
    img.Format("");
    img.SetUsed(17, 20);
    img.SetUsed(17, 20); // already used: no second count
    img.SetUsed(1, 8);
    // Sector 20 is bit 4 of the third map byte, so 0x1F becomes 0x0F. Sector 8 is bit 0 of the
    // second, which leaves 0xFE.
    EXPECT_EQ((Bytes{img.BamEntry(17)[0], img.BamEntry(17)[3]}), (Bytes{20, 0x0F}));
    EXPECT_EQ(img.BamEntry(1)[2], 0xFE);
    EXPECT_EQ(img.FreeTotal(), 679);
    img.SetFree(17, 20);
    img.SetFree(17, 20);
    EXPECT_EQ((Bytes{img.BamEntry(17)[0], img.BamEntry(17)[3]}), (Bytes{21, 0x1F}));
    EXPECT_THROW(img.SetUsed(18, 19), std::out_of_range);
}

TEST(D64Names, HostNamesTakeTheLowerCaseSet)
{
    // Upper case moves to the shifted letters, 'H' 0x48 to 0xC8, and lower case to the unshifted
    // ones, 'h' 0x68 to 0x48. A character without a counterpart, such as the underscore, is
    // refused.
    EXPECT_EQ(D64Image::HostName("HelloZ"), (Bytes{0xC8, 0x45, 0x4C, 0x4C, 0x4F, 0xDA}));
    EXPECT_EQ(D64Image::HostName("hello"), (Bytes{0x48, 0x45, 0x4C, 0x4C, 0x4F}));
    EXPECT_EQ(D64Image::HostName(" 09!@*:/"), (Bytes{0x20, 0x30, 0x39, 0x21, 0x40, 0x2A, 0x3A, 0x2F}));
    EXPECT_THROW(D64Image::HostName("a_b"), std::invalid_argument);
    EXPECT_THROW(D64Image::Padded(Bytes(17, 0x41)), std::invalid_argument);
}

// A sector carries 254 data bytes after its two link bytes, and in the last one byte 1 is the
// index of the final used byte. 5000 bytes fill 19 sectors and leave 174, so the index is 175. An
// empty file still takes one sector, with index 1.
struct ChainCase {
    size_t size, sectors;
    uint8_t lastUsed; // byte 1 of the last sector
};

class D64Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(D64Chain, FileReadsBackByteForByte)
{
    const ChainCase c = GetParam();
    D64Image img;
    img.Format("chains");
    Bytes data = Pattern(c.size, 7);
    D64Image::Entry e = img.AddFile("file", data, D64Image::kClosed | D64Image::kSeq);

    EXPECT_EQ(e.blocks, c.sectors);
    EXPECT_EQ(img.FreeTotal(), 681 - static_cast<int>(c.sectors));
    D64Image::Chain chain = img.ReadChain(e.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, data);
    // Fatal on a mismatch, since back() below needs at least one sector.
    ASSERT_EQ(chain.sectors.size(), c.sectors);
    for (Ts ts : chain.sectors) {
        EXPECT_NE(ts.track, 18);
        EXPECT_FALSE(img.IsFree(ts.track, ts.sector));
    }
    auto last = img.Sector(chain.sectors.back().track, chain.sectors.back().sector);
    EXPECT_EQ((Bytes{last[0], last[1]}), (Bytes{0, c.lastUsed}));
    // The rest of the last sector is zero.
    EXPECT_EQ(Bytes(last.begin() + 1 + last[1], last.end()), Bytes(255 - last[1], 0));

    std::vector<D64Image::Entry> dir = img.Directory();
    ASSERT_EQ(dir.size(), 1u);
    EXPECT_EQ(dir[0].type, 0x81);
    EXPECT_EQ(dir[0].name, D64Image::HostName("file"));
    EXPECT_EQ(img.ReadFile("file"), data);
}

// The sizes sit on both sides of the 254-byte steps. The size also makes the test's name, so no
// two cases may share one.
INSTANTIATE_TEST_SUITE_P(D64, D64Chain,
                         ::testing::Values(ChainCase{0, 1, 1}, ChainCase{1, 1, 2}, ChainCase{254, 1, 255},
                                           ChainCase{255, 2, 2}, ChainCase{508, 2, 255}, ChainCase{509, 3, 2},
                                           ChainCase{5000, 20, 175}),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param.size); });

TEST(D64Chains, ChosenSectorsAndBrokenChains)
{
    D64Image img;
    img.Format("chains");
    Bytes data = Pattern(600, 3);
    // 600 bytes need three sectors (254 + 254 + 92), and the list is followed in the order given.
    // A list too short for the data is refused by WriteChain.
    D64Image::Entry e = img.AddFile("scattered", data, D64Image::kClosed | D64Image::kPrg,
                                    {Ts{35, 16}, Ts{1, 0}, Ts{19, 7}});
    EXPECT_EQ(e.first, (Ts{35, 16}));
    D64Image::Chain chain = img.ReadChain(e.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.sectors, (std::vector<Ts>{{35, 16}, {1, 0}, {19, 7}}));
    EXPECT_EQ(chain.bytes, data);
    EXPECT_THROW(img.WriteChain(data, {Ts{2, 0}}), std::invalid_argument);

    // Each relink of the last sector breaks the chain in one way: a loop to the start, a track off
    // the disk, a sector off its track, then a last-byte index below 1. ReadChain reports it
    // through ok, while ReadFile throws.
    img.SetLink(19, 7, 35, 16);
    EXPECT_FALSE(img.ReadChain(e.first).ok);
    EXPECT_THROW(img.ReadFile("scattered"), std::runtime_error);
    img.SetLink(19, 7, 36, 0);
    EXPECT_FALSE(img.ReadChain(e.first).ok);
    img.SetLink(19, 7, 1, 21);
    EXPECT_FALSE(img.ReadChain(e.first).ok);
    img.SetLink(19, 7, 0, 0);
    EXPECT_FALSE(img.ReadChain(e.first).ok);
    // Index 1 is the lowest valid one: a last sector without data, as an empty file has.
    img.SetLink(19, 7, 0, 1);
    EXPECT_TRUE(img.ReadChain(e.first).ok);
}

TEST(D64Directory, ChainGrowsOnTrack18InTheDriveOrder)
{
    D64Image img;
    img.Format("many");
    for (int i = 0; i < 25; i++) {
        D64Image::Entry e;
        e.name = D64Image::HostName("f" + std::to_string(i));
        e.first = Ts{1, uint8_t(i % 21)};
        // Counts above 255 make both bytes matter: entry 9 has 309, stored low byte first as 0x35,
        // 0x01. These entries point at sectors where no file was written.
        e.blocks = static_cast<uint16_t>(300 + i);
        e.reserved[8] = uint8_t(i);
        img.AddEntry(e);
    }
    // 25 entries at eight to a sector need four sectors, each three further on than the one
    // before. With the BAM they leave 14 of track 18's 19 free.
    EXPECT_EQ(img.DirChain(), (std::vector<Ts>{{18, 1}, {18, 4}, {18, 7}, {18, 10}}));
    EXPECT_EQ(img.FreeOnTrack(18), 14);
    EXPECT_EQ((Bytes{img.Sector(18, 10)[0], img.Sector(18, 10)[1]}), (Bytes{0, 0xFF}));

    std::vector<D64Image::Entry> dir = img.Directory();
    ASSERT_EQ(dir.size(), 25u);
    for (int i = 0; i < 25; i++) {
        EXPECT_EQ(dir[i].name, D64Image::HostName("f" + std::to_string(i)));
        EXPECT_EQ(dir[i].blocks, 300 + i);
        EXPECT_EQ(dir[i].reserved[8], i);
        EXPECT_EQ(dir[i].slot, i % 8);
    }
    auto raw = img.Slot(Ts{18, 4}, 1);
    EXPECT_EQ((Bytes{raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[30], raw[31]}),
              (Bytes{0x82, 1, 9, 0x46, 0x39, 0xA0, 0x35, 0x01}));

    // A freed slot is taken again before the chain grows.
    img.Slot(Ts{18, 4}, 3)[2] = 0;
    // Sector 18/10 still has seven empty slots, so getting 18/4 shows that the search starts at
    // the front of the chain. A type byte of 0 is what marks a slot free.
    EXPECT_EQ(img.AddEntry({}).sector, (Ts{18, 4}));
    EXPECT_EQ(img.DirChain().size(), 4u);
}

TEST(D64Directory, ChainsOfTheTestsOwnShape)
{
    D64Image img;
    img.Format("odd");
    img.AppendDirSector(19, 0);
    EXPECT_FALSE(img.IsFree(19, 0));
    // Eight files fill 18/1, so the ninth entry must go to the sector appended on track 19.
    for (int i = 0; i < 9; i++)
        img.AddFile("f" + std::to_string(i), Pattern(i, 1));
    EXPECT_EQ(img.Directory().back().sector, (Ts{19, 0}));
    EXPECT_EQ(img.ReadFile("f8"), Pattern(8, 1));

    // The chain now runs in a circle, and DirChain must throw instead of following it forever.
    img.SetLink(19, 0, 18, 1);
    EXPECT_THROW(img.DirChain(), std::runtime_error);

    // All 18 directory sectors hold 144 entries; then the track is full.
    D64Image full;
    full.Format("full");
    for (int i = 0; i < 144; i++)
        full.AddEntry({});
    EXPECT_EQ(full.DirChain().size(), 18u);
    EXPECT_EQ(full.DirChain().back(), (Ts{18, 18}));
    EXPECT_EQ(full.FreeOnTrack(18), 0);
    EXPECT_THROW(full.AddEntry({}), std::runtime_error);
}

TEST(D64HostFiles, SaveAndLoadWithAndWithoutErrorTable)
{
    TempDir tmp;
    D64Image img;
    img.Format("saved", {'4', '2'});
    img.AddFile("data", Pattern(1000, 9));
    img.Save(tmp.path / "plain.d64");
    EXPECT_EQ(fs::file_size(tmp.path / "plain.d64"), D64Image::kImageSize);

    // Setting one code brings the whole table into being, with 0x01 for the sectors not set. From
    // then on Save writes the longer file, and Load tells the two forms apart by size.
    img.SetErrorCode(18, 0, 0x05);
    EXPECT_EQ(img.ErrorCode(18, 0), 0x05);
    EXPECT_EQ(img.ErrorCode(1, 0), 0x01);
    img.Save(tmp.path / "errors.d64");
    EXPECT_EQ(fs::file_size(tmp.path / "errors.d64"), D64Image::kSizeWithErrors);

    D64Image plain = D64Image::Load(tmp.path / "plain.d64");
    EXPECT_EQ(plain.Data(), img.Data());
    EXPECT_FALSE(plain.HasErrorTable());
    D64Image errors = D64Image::Load(tmp.path / "errors.d64");
    EXPECT_EQ(errors.Data(), img.Data());
    EXPECT_EQ(errors.ErrorTable(), img.ErrorTable());
    // The table is indexed by block number, and 18/0 is block 357.
    EXPECT_EQ(errors.ErrorTable()[357], 0x05);

    WriteHostFile(tmp.path / "short.d64", Bytes(1000));
    EXPECT_THROW(D64Image::Load(tmp.path / "short.d64"), std::invalid_argument);
}

TEST(D64Peers, ReadsAnImageThatCc1541Wrote)
{
    SKIP_WITHOUT("/usr/bin/cc1541");
    TempDir tmp;
    Bytes first = Pattern(600, 11), second = {'h', 'e', 'l', 'l', 'o'};
    WriteHostFile(tmp.path / "a.bin", first);
    WriteHostFile(tmp.path / "b.bin", second);
    // cc1541 stores lower-case ASCII as 0x41-0x5A, as the handler reads them.
    ASSERT_EQ(RunIn(tmp.path, "cc1541 -q -n 'peer disk' -i 12 -f first -w a.bin -f second -T SEQ -w b.bin img.d64"),
              0);

    D64Image img = D64Image::Load(tmp.path / "img.d64");
    EXPECT_EQ(D64Image::Trimmed(img.Bam().subspan(144, 16)), D64Image::HostName("peer disk"));
    EXPECT_EQ((Bytes{img.Bam()[162], img.Bam()[163]}), (Bytes{'1', '2'}));
    std::vector<D64Image::Entry> dir = img.Directory();
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[0].name, D64Image::HostName("first"));
    EXPECT_EQ(dir[0].type, 0x82);
    EXPECT_EQ(dir[0].blocks, 3);
    EXPECT_EQ(dir[1].name, D64Image::HostName("second"));
    EXPECT_EQ(dir[1].type, 0x81);
    EXPECT_EQ(dir[1].blocks, 1);
    EXPECT_EQ(img.ReadFile("first"), first);
    EXPECT_EQ(img.ReadFile("second"), second);

    // The peer's BAM marks exactly the files' sectors used.
    EXPECT_EQ(img.FreeTotal(false), 664 - 4);
    // The total above proves how many sectors are used (3 + 1), and this loop proves which ones;
    // neither is enough alone.
    for (const D64Image::Entry &e : dir)
        for (Ts ts : img.ReadChain(e.first).sectors)
            EXPECT_FALSE(img.IsFree(ts.track, ts.sector));
}

TEST(D64Peers, CbmconvertExtractsAnImageBuiltHere)
{
    SKIP_WITHOUT("/usr/bin/cbmconvert");
    TempDir tmp;
    D64Image img;
    img.Format("for peers");
    // Enough files to need a second directory sector, one of them scattered.
    struct File { std::string name; uint8_t type; Bytes bytes; };
    std::vector<File> files;
    for (int i = 0; i < 10; i++)
        files.push_back({"file" + std::to_string(i), uint8_t(D64Image::kClosed | (i % 2 ? D64Image::kSeq : D64Image::kPrg)),
                         Pattern(static_cast<size_t>(i) * 700 + 1, unsigned(i))});
    for (const File &f : files) {
        std::vector<Ts> order;
        // file3 has 3 * 700 + 1 = 2101 bytes, eight full sectors and 69 bytes more, so the list
        // names exactly nine. For the other files the empty order leaves the choice to AddFile.
        if (f.name == "file3")
            order = {Ts{35, 0}, Ts{20, 4}, Ts{2, 9}, Ts{30, 17}, Ts{17, 20}, Ts{25, 0}, Ts{24, 18},
                     Ts{31, 16}, Ts{1, 20}};
        img.AddFile(f.name, f.bytes, f.type, order);
    }
    ASSERT_EQ(img.DirChain().size(), 2u);
    img.Save(tmp.path / "img.d64");

    // The tool gets a directory of its own, so that the count at the end sees nothing but what it
    // extracted; the image stays one level up.
    fs::create_directory(tmp.path / "out");
    ASSERT_EQ(RunIn(tmp.path / "out", "cbmconvert -v0 -N -d ../img.d64"), 0);
    for (const File &f : files) {
        fs::path p = tmp.path / "out" / (f.name + (f.type == 0x81 ? ".seq" : ".prg"));
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(ReadHostFile(p), f.bytes) << f.name;
    }
    // Ten entries in all means that nothing was extracted beyond the files compared above.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path / "out"), fs::directory_iterator()), 10);
}
