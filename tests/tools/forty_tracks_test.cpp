// Disks of 40 tracks on every surface of the tool: made by cc1541 (-4
// SpeedDOS, -5 DolphinDOS) and read here, made here and read by cc1541 and,
// where it is installed, VICE's c1541; and damaged ones.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlocks40 = 768;
constexpr size_t kSize40 = kBlocks40 * 256;

// The block of a sector on a 40-track disk: tracks 36-40 continue the zone
// of 17 sectors.
size_t BlockOf40(int track, int sector)
{
    const int zones[][4] = {{1, 17, 21, 0}, {18, 24, 19, 357}, {25, 30, 18, 490}, {31, 40, 17, 598}};
    for (const auto &z : zones)
        if (track >= z[0] && track <= z[1])
            return size_t(z[3] + (track - z[0]) * z[2] + sector);
    ADD_FAILURE() << "no track " << track;
    return 0;
}

struct Kind {
    const char *name;  // format's and validate's --bam
    const char *flag;  // cc1541's
    size_t area;       // where the BAM keeps tracks 36-40
};
const Kind kKinds[] = {{"speeddos", "-4", 0xC0}, {"dolphindos", "-5", 0xAC}};

class FortyTracksTest : public ToolTest {
protected:
    bool HavePeer() const { return !std::string(TARNEX_CC1541).empty(); }

    // cc1541's own listing of an image: its "N blocks free." line.
    std::string PeerFree(const std::string &image, const char *flag)
    {
        ToolResult r = RunProgram(TARNEX_CC1541, {flag, image}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        std::smatch m;
        std::regex line("\n([0-9]+) blocks free\\.");
        return std::regex_search(r.out, m, line) ? m[1].str() : "none in\n" + r.out;
    }

    // Our listing's free blocks.
    std::string OurFree(const std::string &image)
    {
        std::string listing = Ok({"ls", image});
        std::smatch m;
        return std::regex_search(listing, m, std::regex("\n([0-9]+) BLOCKS FREE\\.")) ? m[1].str()
                                                                                      : "none in\n" + listing;
    }

    // A disk made here: "big" runs from track 17 through 35 into 36-40.
    std::string Made(const Kind &kind, const std::string &name = "forty")
    {
        std::string image = name + ".d64";
        Ok({"format", "--tracks", "40", "--bam", kind.name, image, name});
        WriteFile("big", Pattern(720 * 254, 1));
        WriteFile("small", Pattern(3000, 2));
        Ok({"put", "--files", image, "big", "small"});
        return image;
    }

    // The chain of the first file of the directory, as stored.
    std::vector<std::pair<int, int>> FirstChain(const Bytes &disk)
    {
        std::vector<std::pair<int, int>> chain;
        const uint8_t *entry = &disk[BlockOf40(18, 1) * 256 + 2];
        for (int t = entry[1], s = entry[2]; t != 0 && chain.size() < kBlocks40;) {
            chain.push_back({t, s});
            const uint8_t *data = &disk[BlockOf40(t, s) * 256];
            t = data[0];
            s = data[1];
        }
        return chain;
    }
};

TEST_F(FortyTracksTest, DisksOfCc1541ReadByteForByte)
{
    if (!HavePeer())
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps installs it)";
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::string image = std::string("peer-") + kind.name + ".d64";
        WriteFile("big", Pattern(720 * 254, 3));
        WriteFile("small", Pattern(3000, 4));
        ToolResult r = RunProgram(TARNEX_CC1541, {"-q", kind.flag, "-n", "peer", "-f", "big", "-w", "big", "-f",
                                                  "small", "-w", "small", image},
                                  dir);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(ReadFile(image).size(), kSize40);
        // The peer's file runs into tracks 36-40.
        std::vector<std::pair<int, int>> chain = FirstChain(ReadFile(image));
        ASSERT_FALSE(chain.empty());
        EXPECT_GT(std::max_element(chain.begin(), chain.end())->first, 35);

        std::string big = Ok({"cat", image, "big"}), small = Ok({"cat", image, "small"});
        EXPECT_EQ(Bytes(big.begin(), big.end()), Pattern(720 * 254, 3));
        EXPECT_EQ(Bytes(small.begin(), small.end()), Pattern(3000, 4));
        EXPECT_EQ(OurFree(image), PeerFree(image, kind.flag));
        EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
        EXPECT_TRUE(Contains(Ok({"info", "--json", image}), "\"blocks\": 768")) << Ok({"info", "--json", image});
    }
}

TEST_F(FortyTracksTest, DisksMadeHereListAlikeInThePeers)
{
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::string image = Made(kind, kind.name);
        Bytes disk = ReadFile(image);
        ASSERT_EQ(disk.size(), kSize40);
        // 749 free on a new disk, 720 + 12 of them taken; the extension's
        // tracks in its own place, the other's left zero.
        EXPECT_EQ(OurFree(image), "17");
        const uint8_t *bam = &disk[357 * 256];
        size_t other = kind.area == 0xC0 ? 0xAC : 0xC0;
        EXPECT_EQ(Bytes(bam + other, bam + other + 20), Bytes(20, 0));
        EXPECT_NE(Bytes(bam + kind.area, bam + kind.area + 20), Bytes(20, 0));
        EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
        std::string map = Ok({"bam", image});
        EXPECT_TRUE(Contains(map, "\n   39    0  #################\n   40   17  .................\n")) << map;
        EXPECT_TRUE(Contains(map, std::string("tracks 36-40 in the BAM as ") +
                                      (kind.area == 0xC0 ? "SpeedDOS" : "DolphinDOS") + " keeps them"))
            << map;
        if (HavePeer())
            EXPECT_EQ(PeerFree(image, kind.flag), "17");
        if (std::string(TARNEX_C1541).empty())
            continue; // VICE's reader is optional
        ToolResult r = RunProgram(TARNEX_C1541, {"-attach", image, "-read", "big", "big.vice"}, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(ReadFile("big.vice"), Pattern(720 * 254, 1));
    }
}

// Every command on a 40-track disk with an error table: the table stays.
TEST_F(FortyTracksTest, EveryCommandKeepsTheDiskAndItsTable)
{
    std::string image = Made(kKinds[0]);
    Bytes disk = ReadFile(image);
    disk.resize(kSize40 + kBlocks40, 1);
    disk[kSize40 + BlockOf40(40, 16)] = 0x05; // a sector no file uses cannot be read
    WriteFile(image, disk);

    Ok({"mv", image, "small", "little"});
    Ok({"relabel", image, "renamed"});
    WriteFile("third", Pattern(600, 5));
    Ok({"put", image, "third"});
    Ok({"rm", image, "big"});
    EXPECT_EQ(Ok({"dir", image}), "little              3000   12 PRG\nthird                600    3 PRG\n");
    EXPECT_EQ(OurFree(image), std::to_string(749 - 15));
    Bytes after = ReadFile(image);
    ASSERT_EQ(after.size(), kSize40 + kBlocks40);
    EXPECT_EQ(Bytes(after.begin() + kSize40, after.end()), Bytes(disk.begin() + kSize40, disk.end()));
    EXPECT_EQ(Ok({"get", image, "$d64", "-"}).size(), kSize40);
    fs::create_directory(dir / "out");
    Ok({"extract", image, "out"});
    EXPECT_EQ(ReadFile("out/third"), Pattern(600, 5));
}

// A plain dump: tracks 36-40 in no BAM are read, never allocated, not
// counted free, and a chain through them is no fault; validate --bam
// writes the extension from the files' chains.
TEST_F(FortyTracksTest, APlainDumpAndItsExtensionWrittenByValidate)
{
    std::string image = Made(kKinds[0]);
    Bytes disk = ReadFile(image);
    std::fill(disk.begin() + 357 * 256 + 0xC0, disk.begin() + 357 * 256 + 0xD4, 0);
    WriteFile(image, disk);
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
    std::string big = Ok({"cat", image, "big"});
    EXPECT_EQ(Bytes(big.begin(), big.end()), Pattern(720 * 254, 1));
    EXPECT_EQ(OurFree(image), "0"); // tracks 1-35 are full
    EXPECT_TRUE(Contains(Ok({"bam", image}), "\n   37    -  -----------------\n"));
    WriteFile("more", Pattern(10));
    ToolResult r = Tarnex({"put", image, "more"});
    EXPECT_EQ(r.err, "tarnex: put: \"more\": disk full\n");

    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // First written from the chains, then moved to the other's place.
        std::string out = Ok({"validate", "--bam", kind.name, image});
        EXPECT_TRUE(Contains(out, kind.area == 0xC0 ? "track 36: entered in the SpeedDOS BAM, 0 sectors free"
                                                    : "tracks 36-40: the SpeedDOS entries are cleared"))
            << out;
        EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
        EXPECT_EQ(OurFree(image), "17");
        if (HavePeer())
            EXPECT_EQ(PeerFree(image, kind.flag), "17");
    }
    Ok({"put", image, "more"});
}

// Damaged 40-track disks: check names the track, validate mends what it
// can; a file whose chain leaves the disk fails alone.
TEST_F(FortyTracksTest, DamagedDisks)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &, const std::vector<std::pair<int, int>> &)> damage;
        const char *problem;  // a line check prints (a regular expression)
        bool mended;          // by validate
    };
    auto entry = [](Bytes &d, int track) { return &d[357 * 256 + 0xC0 + 4 * (track - 36)]; };
    const Case cases[] = {
        {"counts disagree", [&](Bytes &d, auto &) { entry(d, 40)[0] = 5; },
         "track 40: the BAM counts 5 free sectors, its bitmap shows 17", true},
        {"a file's sector marked free",
         [&](Bytes &d, auto &chain) {
             auto [t, s] = chain.back();
             entry(d, t)[1 + s / 8] |= uint8_t(1 << (s % 8));
             entry(d, t)[0]++;
         },
         "track 3[6-9] sector [0-9]+ belongs to file \"big\" but is marked free", true},
        {"a used sector in no chain", [&](Bytes &d, auto &) { entry(d, 40)[1] &= 0xFE, entry(d, 40)[0]--; },
         "track 40: sector 0 marked used but in no chain", true},
        {"both extensions", [&](Bytes &d, auto &) { std::copy_n(entry(d, 36), 20, &d[357 * 256 + 0xAC]); },
         "the BAM holds both SpeedDOS's and DolphinDOS's entries of tracks 36-40: SpeedDOS's are taken", false},
        {"a link to track 41",
         [&](Bytes &d, auto &chain) {
             auto [t, s] = chain[chain.size() - 3];
             d[BlockOf40(t, s) * 256] = 41, d[BlockOf40(t, s) * 256 + 1] = 0;
         },
         "file \"big\": link to track 41 sector 0, which does not exist", true},
        {"a link to sector 17 of track 36",
         [&](Bytes &d, auto &chain) {
             auto [t, s] = chain[chain.size() - 3];
             d[BlockOf40(t, s) * 256] = 36, d[BlockOf40(t, s) * 256 + 1] = 17;
         },
         "file \"big\": link to track 36 sector 17, which does not exist", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "forty.d64");
        std::string image = Made(kKinds[0]);
        Bytes disk = ReadFile(image);
        c.damage(disk, FirstChain(disk));
        WriteFile(image, disk);
        ToolResult check = Tarnex({"check", image});
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(std::regex_search(check.out, std::regex("(^|\n)" + std::string(c.problem) + "\n"))) << check.out;
        // The other file is whole whatever became of big.
        std::string small = Ok({"cat", image, "small"});
        EXPECT_EQ(Bytes(small.begin(), small.end()), Pattern(3000, 2));
        if (Contains(c.what, "link")) {
            ToolResult get = Tarnex({"get", image, "big", "big.out"});
            EXPECT_EQ(get.status, 1);
            EXPECT_TRUE(Contains(get.err, "\"big\": cannot be read: broken chain (link to track ")) << get.err;
            ToolResult extract = Tarnex({"extract", image, "out"});
            EXPECT_EQ(extract.status, 1);
            EXPECT_EQ(ReadFile("out/small"), Pattern(3000, 2));
            fs::remove_all(dir / "out");
        }
        ToolResult validate = Tarnex({"validate", image});
        if (c.mended) {
            EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
            EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
        } else {
            EXPECT_EQ(validate.status, 1) << validate.out << validate.err;
            Ok({"validate", "--bam", "speeddos", image});
            EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
        }
    }
}

// A 35-track disk's bytes past track 35's entry are no BAM: GEOS keeps its
// signature there.
TEST_F(FortyTracksTest, ThirtyFiveTracksReadNoExtension)
{
    std::string image = MakeDisk("geos", {{"file", Pattern(500)}});
    Bytes disk = ReadFile(image);
    const char signature[] = "GEOS format V1.0";
    std::copy_n(signature, 16, &disk[357 * 256 + 0xAD]);
    // And what would be a SpeedDOS area, were the disk of 40 tracks.
    for (size_t t = 0; t < 5; t++)
        std::copy_n("\x11\xFF\xFF\x01", 4, &disk[357 * 256 + 0xC0 + 4 * t]);
    WriteFile(image, disk);
    EXPECT_EQ(OurFree(image), "662");
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
    WriteFile("more", Pattern(300));
    Ok({"put", image, "more"});
    Bytes after = ReadFile(image);
    EXPECT_EQ(Bytes(after.begin() + 357 * 256 + 0xAD, after.begin() + 357 * 256 + 0x100),
              Bytes(disk.begin() + 357 * 256 + 0xAD, disk.begin() + 357 * 256 + 0x100));
}

TEST_F(FortyTracksTest, FormatOptions)
{
    ToolResult r = Tarnex({"format", "--bam", "speeddos", "x.d64", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "--bam is for the tracks 36-40 of a disk of --tracks 40")) << r.err;
    r = Tarnex({"format", "--tracks", "41", "x.d64", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "--tracks takes 35 or 40, not \"41\"")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.d64"));
    Ok({"format", "--tracks=40", "x.d64", "x"});
    EXPECT_EQ(ReadFile("x.d64").size(), kSize40);
    EXPECT_EQ(OurFree("x.d64"), "749");
    r = Tarnex({"validate", "--bam", "dolphindos", "x.d64"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(Ok({"bam", "x.d64"}), "as DolphinDOS keeps them")) << Ok({"bam", "x.d64"});
    Ok({"format", "y.d64", "y"});
    r = Tarnex({"validate", "--bam", "speeddos", "y.d64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "a BAM extension is for tracks 36-40, and the disk has 35")) << r.err;
}

} // namespace
