// A disk of 40 tracks through packets: its geometry comes from the device's
// size of it, its tracks 36-40 from the BAM's extension, if any.
#include <gtest/gtest.h>

#include <cstring>

#include <host/host.h>

#include "handler_state.h"
#include "scenario.h"

namespace {

constexpr const char *kStartup40 = "DEVICE=tarnex-test.device UNIT=0 TRACKS=40";
constexpr size_t kBlocks40 = 768;

// A freshly formatted disk grown to 40 tracks; `area` is the BAM offset of
// the entries of tracks 36-40 (0: none, a plain dump).
std::vector<uint8_t> Disk40(size_t area, bool errorTable = false)
{
    D64Image disk;
    disk.Format("forty");
    std::vector<uint8_t> bytes = disk.Data();
    bytes.resize(kBlocks40 * 256);
    uint8_t *bam = &bytes[357 * 256];
    if (area != 0)
        for (int t = 0; t < 5; t++)
            std::memcpy(bam + area + 4 * t, "\x11\xFF\xFF\x01", 4);
    if (errorTable)
        bytes.resize(kBlocks40 * 257, 1);
    return bytes;
}

class FortyTracks : public Scenario {
protected:
    struct InfoData *info = nullptr;

    void SetUp() override { info = HostAllocInfoData(); }
    void TearDown() override
    {
        HostFreeInfoData(info);
        Scenario::TearDown();
    }

    void InfoOk()
    {
        ASSERT_EQ(Do(ACTION_DISK_INFO, static_cast<SIPTR>(MKBADDR(info))), DOSTRUE);
        ASSERT_EQ(info->id_DiskType, ID_DOS_DISK);
    }

    std::vector<uint8_t> Image40() const
    {
        std::vector<uint8_t> bytes(kBlocks40 * 256);
        EXPECT_TRUE(HostDiskReadImage(unit, 0, bytes.data(), ULONG(bytes.size())));
        return bytes;
    }

    std::string Listing()
    {
        std::vector<uint8_t> text = GetFile("$");
        return std::string(text.begin(), text.end());
    }

    // Fills the disk with one file; its sectors in chain order.
    std::vector<std::pair<int, int>> Fill(size_t bytes)
    {
        PutFile("big", Bytes(bytes));
        WriteBack();
        EXPECT_EQ(GetFile("big"), Bytes(bytes));
        std::vector<std::pair<int, int>> sectors;
        std::vector<uint8_t> image = Image40();
        int track = 17, sector = 6; // where a new file begins
        while (track != 0) {
            sectors.push_back({track, sector});
            int block = D64Image::BlockOf(track, sector);
            if (block < 0) // past track 35: the zone of 17 sectors goes on
                block = 683 + (track - 36) * 17 + sector;
            const uint8_t *data = &image[size_t(block) * 256];
            track = data[0];
            sector = data[1];
        }
        return sectors;
    }
};

// SpeedDOS's area and DolphinDOS's, with an error table and without.
class FortyTracksExtension : public FortyTracks, public ::testing::WithParamInterface<std::pair<size_t, bool>> {};

TEST_P(FortyTracksExtension, MakesTracks36To40Usable)
{
    auto [area, errorTable] = GetParam();
    startup = kStartup40;
    Start(Disk40(area, errorTable));
    InfoOk();
    EXPECT_EQ(info->id_NumBlocks, 768);
    EXPECT_EQ(info->id_NumBlocksUsed, 19);
    EXPECT_NE(Listing().find("749 BLOCKS FREE."), std::string::npos) << Listing();
    EXPECT_EQ(GetFile("$d64").size(), 196608u);

    // The whole disk in one file: 749 sectors, the last ones on 36-40.
    std::vector<std::pair<int, int>> sectors = Fill(749 * 254);
    EXPECT_EQ(sectors.size(), 749u);
    EXPECT_EQ(sectors.back().first, 40);
    InfoOk();
    EXPECT_EQ(info->id_NumBlocksUsed, 768);
    std::vector<uint8_t> image = Image40();
    const uint8_t *bam = &image[357 * 256];
    for (int t = 0; t < 5; t++)
        EXPECT_EQ(std::memcmp(bam + area + 4 * t, "\0\0\0\0", 4), 0) << "track " << 36 + t;
}

INSTANTIATE_TEST_SUITE_P(FortyTracks, FortyTracksExtension,
                         ::testing::Values(std::pair<size_t, bool>{0xC0, false}, std::pair<size_t, bool>{0xC0, true},
                                           std::pair<size_t, bool>{0xAC, false}));

// Without an extension tracks 36-40 are read but never allocated nor
// counted free.
TEST_F(FortyTracks, APlainDumpKeepsTracks36To40Untouched)
{
    startup = kStartup40;
    std::vector<uint8_t> disk = Disk40(0);
    std::memset(&disk[700 * 256], 0x5A, 256); // track 37 sector 0 holds data
    Start(disk);
    InfoOk();
    EXPECT_EQ(info->id_NumBlocks, 768);
    EXPECT_EQ(info->id_NumBlocksUsed, 768 - 664);
    std::vector<std::pair<int, int>> sectors = Fill(664 * 254);
    EXPECT_EQ(sectors.size(), 664u);
    for (auto [track, sector] : sectors)
        ASSERT_LE(track, 35);
    std::vector<uint8_t> image = Image40();
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 683 * 256, image.end()),
              [] {
                  std::vector<uint8_t> rest(85 * 256, 0);
                  std::memset(&rest[(700 - 683) * 256], 0x5A, 256);
                  return rest;
              }());
}

// A drive of 35 tracks takes a 40-track disk as the 35 tracks it holds.
TEST_F(FortyTracks, ADriveOf35TracksSeesThe35)
{
    Start(Disk40(0xC0));
    InfoOk();
    EXPECT_EQ(info->id_NumBlocks, 683);
    EXPECT_EQ(GetFile("$d64").size(), 174848u);
    EXPECT_EQ(hs.geometry, &Geometry1541);
}

// Disks of either size come and go in one drive of 40 tracks.
TEST_F(FortyTracks, EachDiskInADriveOf40TracksHasItsOwnGeometry)
{
    startup = kStartup40;
    Start(Disk40(0xC0));
    InfoOk();
    EXPECT_EQ(info->id_NumBlocks, 768);
    Remove();
    Insert(Formatted("thirty-five"));
    InfoOk();
    EXPECT_EQ(info->id_NumBlocks, 683);
    EXPECT_EQ(info->id_NumBlocksUsed, 19);
    EXPECT_EQ(GetFile("$d64").size(), 174848u);
    PutFile("f", Bytes(300));
    EXPECT_EQ(GetFile("f"), Bytes(300));
}

} // namespace
