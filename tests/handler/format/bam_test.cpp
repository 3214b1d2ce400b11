// Allocation, freeing, recounting and counting on the cached BAM.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

namespace {

struct BamTest : ::testing::Test {
    UBYTE bam[256];
    struct VolumeRecord volume = {};

    void SetUp() override
    {
        FillBamTemplate(bam, "WORK");
        hs.bam = bam;
        hs.interleave = 6;
        hs.curVolume = &volume;
    }

    UBYTE *Entry(int track) { return bam + 4 + 4 * (track - 1); }

    // Every track but 18 holds exactly one free sector, so each allocation
    // lands on the first track that the search visits with room.
    void OneFreeSectorPerTrack(UBYTE sector)
    {
        for (int t = 1; t <= 35; t++) {
            if (t == 18)
                continue;
            UBYTE *e = Entry(t);
            memset(e, 0, 4);
            e[0] = 1;
            e[1 + sector / 8] = (UBYTE)(1 << (sector % 8));
        }
    }
};

TEST_F(BamTest, NewFileOnFormattedDiskFollowsTheInterleave)
{
    UWORD ts = AllocSector(17, 0);
    EXPECT_EQ(ts, 17 * 256 + 6);
    EXPECT_EQ(Entry(17)[0], 20);
    EXPECT_EQ(Entry(17)[1], 0xBF); // sector 6's bit cleared

    const int following[] = {12, 18, 3, 9, 15, 0, 7};
    for (int expected : following) {
        ts = AllocSector(ts >> 8, ts & 0xFF);
        EXPECT_EQ(ts, 17 * 256 + expected);
    }
    EXPECT_EQ(Entry(17)[0], 13);
    EXPECT_EQ(UsedBlocks(), 19 + 8);
}

TEST_F(BamTest, TracksAreSearchedInOrderSkippingTrack18)
{
    std::vector<int> down17, up19;
    for (int t = 17; t >= 1; t--) down17.push_back(t);
    for (int t = 19; t <= 35; t++) up19.push_back(t);

    auto join = [](std::vector<int> a, const std::vector<int> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<int> from20;
    for (int t = 20; t <= 35; t++) from20.push_back(t);
    from20.push_back(19);
    std::vector<int> from35;
    for (int t = 35; t >= 19; t--) from35.push_back(t);

    const struct {
        int track;
        std::vector<int> order;
    } cases[] = {
        {17, join(down17, up19)},
        {18, join(up19, down17)},
        {20, join(from20, down17)},
        {35, join(from35, down17)},
    };
    for (const auto &c : cases) {
        OneFreeSectorPerTrack(4);
        for (int expected : c.order)
            ASSERT_EQ(AllocSector(c.track, 0), expected * 256 + 4) << "from track " << c.track;

        // Now full outside track 18: nothing found, nothing changed.
        UBYTE before[256];
        memcpy(before, bam, sizeof bam);
        EXPECT_EQ(AllocSector(c.track, 0), 0) << "from track " << c.track;
        EXPECT_EQ(memcmp(before, bam, sizeof bam), 0) << "from track " << c.track;
    }
}

TEST_F(BamTest, StartSectorIsTakenInEightBits)
{
    hs.interleave = 250;
    // (10 + 250) mod 256 = 4, and 4 mod 21 = 4 (260 mod 21 would be 8).
    EXPECT_EQ(AllocSector(5, 10), 5 * 256 + 4);

    // On any other track the start is the interleave alone: 250 mod 21 = 19.
    memset(Entry(5), 0, 4);
    EXPECT_EQ(AllocSector(5, 10), 4 * 256 + 19);
}

TEST_F(BamTest, AllocOnTrackFindsEachSectorBit)
{
    // A single free sector at each position, written as the disk lays out
    // the bits: sector s is bit s mod 8 of byte 1 + s div 8.
    for (int s = 0; s < 21; s++) {
        UBYTE *e = Entry(1);
        memset(e, 0, 4);
        e[0] = 1;
        e[1 + s / 8] = (UBYTE)(1 << (s % 8));
        ASSERT_EQ(AllocOnTrack(1, 5), s) << "sector " << s;
        EXPECT_EQ(memcmp(e, "\0\0\0\0", 4), 0) << "sector " << s;
    }
}

TEST_F(BamTest, AllocOnTrackSearchesCyclicallyAndTrustsNoBadEntry)
{
    // Sectors 2 and 20 free on track 31 (17 sectors: 20 does not exist there
    // but its bit is set): from 5 the search wraps to 2 and never takes 20.
    memcpy(Entry(31), "\x02\x04\x00\x10", 4);
    EXPECT_EQ(AllocOnTrack(31, 5), 2);
    EXPECT_EQ(memcmp(Entry(31), "\x01\x00\x00\x10", 4), 0);
    EXPECT_EQ(AllocOnTrack(31, 0), -1); // count 1 over no real free sector
    EXPECT_EQ(memcmp(Entry(31), "\x01\x00\x00\x10", 4), 0);

    // A start past the track is reduced modulo its sector count.
    EXPECT_EQ(AllocOnTrack(1, 40), 19);

    // A count of 0 is believed even with bits set.
    memcpy(Entry(2), "\x00\xFF\xFF\x1F", 4);
    EXPECT_EQ(AllocOnTrack(2, 0), -1);

    EXPECT_EQ(AllocOnTrack(0, 0), -1);
    EXPECT_EQ(AllocOnTrack(36, 0), -1);
}

TEST_F(BamTest, RecountTakesCountsFromTheValidBits)
{
    memset(bam + 4, 0xFF, 140);
    memcpy(Entry(5), "\x00\x01\x00\x00", 4); // one free, stored count 0
    memcpy(Entry(6), "\x15\x00\x00\x00", 4); // none free, stored count 21
    UBYTE before[256];
    memcpy(before, bam, sizeof bam);

    RecountBam();

    EXPECT_EQ(memcmp(Entry(1), "\x15\xFF\xFF\x1F", 4), 0);
    EXPECT_EQ(memcmp(Entry(5), "\x01\x01\x00\x00", 4), 0);
    EXPECT_EQ(memcmp(Entry(6), "\x00\x00\x00\x00", 4), 0);
    EXPECT_EQ(memcmp(Entry(18), "\x13\xFF\xFF\x07", 4), 0);
    EXPECT_EQ(memcmp(Entry(25), "\x12\xFF\xFF\x03", 4), 0);
    EXPECT_EQ(memcmp(Entry(31), "\x11\xFF\xFF\x01", 4), 0);
    EXPECT_EQ(memcmp(Entry(35), "\x11\xFF\xFF\x01", 4), 0);
    // Nothing outside the track entries changes.
    EXPECT_EQ(memcmp(bam, before, 4), 0);
    EXPECT_EQ(memcmp(bam + 144, before + 144, 112), 0);
}

TEST_F(BamTest, FreeSector)
{
    memset(Entry(31), 0, 4); // track 31 full

    UBYTE before[256];
    memcpy(before, bam, sizeof bam);
    const ULONG invalid[][2] = {{0, 0}, {36, 0}, {31, 17}, {1, 21}, {(ULONG)-1, 0}, {18, (ULONG)-1}};
    for (const auto &ts : invalid)
        FreeSector(ts[0], ts[1]);
    EXPECT_EQ(memcmp(before, bam, sizeof bam), 0);

    FreeSector(31, 16);
    EXPECT_EQ(memcmp(Entry(31), "\x01\x00\x00\x01", 4), 0);
    FreeSector(31, 0);
    EXPECT_EQ(memcmp(Entry(31), "\x02\x01\x00\x01", 4), 0);

    // Freeing a free sector keeps the count in step with the bits.
    FreeSector(31, 16);
    EXPECT_EQ(memcmp(Entry(31), "\x02\x01\x00\x01", 4), 0);

    // Track 18 is accepted like any other.
    FreeSector(18, 1);
    EXPECT_EQ(memcmp(Entry(18), "\x12\xFE\xFF\x07", 4), 0);
}

TEST_F(BamTest, UsedBlocks)
{
    EXPECT_EQ(UsedBlocks(), 19);
    // Track 18's count never makes blocks free.
    FreeSector(18, 0);
    EXPECT_EQ(UsedBlocks(), 19);
    memset(Entry(35), 0, 4);
    EXPECT_EQ(UsedBlocks(), 19 + 17);

    hs.curVolume = NULL;
    EXPECT_EQ(UsedBlocks(), 683);
}

// A 40-track disk: tracks 36-40 live in the area of the disk's extension.
struct Bam40Test : BamTest {
    void SetUp() override
    {
        hs.geometry = &Geometry1541Tracks40;
        BamTest::SetUp(); // formats as SpeedDOS does
    }
    void TearDown() override { hs.geometry = &Geometry1541; }

    UBYTE *Area(ULONG offset, int track) { return bam + offset + 4 * (track - 36); }
    // Moves the SpeedDOS area to DolphinDOS's place.
    void MakeDolphin()
    {
        UBYTE area[20];
        memcpy(area, bam + BAM_SPEEDDOS_AREA, 20);
        memset(bam + BAM_SPEEDDOS_AREA, 0, 20);
        memcpy(bam + BAM_DOLPHINDOS_AREA, area, 20);
    }
};

TEST_F(Bam40Test, FormatWritesTheSpeedDosArea)
{
    for (int t = 36; t <= 40; t++)
        EXPECT_EQ(memcmp(Area(BAM_SPEEDDOS_AREA, t), "\x11\xFF\xFF\x01", 4), 0) << t;
    EXPECT_EQ(bam[BAM_DOLPHINDOS_AREA], 0);
    EXPECT_EQ(FindBamLayout(hs.geometry, bam), BAM_SPEEDDOS);
    RecountBam();
    EXPECT_EQ(UsedBlocks(), 19);
}

TEST_F(Bam40Test, TheLayoutIsTheAreaThatQualifies)
{
    const struct {
        const char *what;
        void (*arrange)(Bam40Test *);
        const struct DiskGeometry *geometry;
        LONG layout;
    } cases[] = {
        {"SpeedDOS", [](Bam40Test *) {}, &Geometry1541Tracks40, BAM_SPEEDDOS},
        {"DolphinDOS", [](Bam40Test *t) { t->MakeDolphin(); }, &Geometry1541Tracks40, BAM_DOLPHINDOS},
        {"both: SpeedDOS first",
         [](Bam40Test *t) { memcpy(t->bam + BAM_DOLPHINDOS_AREA, t->bam + BAM_SPEEDDOS_AREA, 20); },
         &Geometry1541Tracks40, BAM_SPEEDDOS},
        {"all zero (a full disk, or a plain dump)", [](Bam40Test *t) { memset(t->bam + BAM_SPEEDDOS_AREA, 0, 20); },
         &Geometry1541Tracks40, BAM_PLAIN},
        {"a bit for sector 17", [](Bam40Test *t) { t->Area(BAM_SPEEDDOS_AREA, 38)[3] = 0x03; },
         &Geometry1541Tracks40, BAM_PLAIN},
        {"GEOS signature",
         [](Bam40Test *t) {
             memset(t->bam + BAM_SPEEDDOS_AREA, 0, 20);
             memcpy(t->bam + 0xAD, "GEOS format V1.0", 16);
         },
         &Geometry1541Tracks40, BAM_PLAIN},
        {"35 tracks never read past track 35", [](Bam40Test *) {}, &Geometry1541, BAM_PLAIN},
    };
    for (const auto &c : cases) {
        SetUp();
        c.arrange(this);
        EXPECT_EQ(FindBamLayout(c.geometry, bam), c.layout) << c.what;
    }
}

TEST_F(Bam40Test, ExtensionCountsAreRecountedFromTheBitmap)
{
    for (LONG layout : {BAM_SPEEDDOS, BAM_DOLPHINDOS}) {
        SetUp();
        if (layout == BAM_DOLPHINDOS)
            MakeDolphin();
        ULONG area = layout == BAM_SPEEDDOS ? BAM_SPEEDDOS_AREA : BAM_DOLPHINDOS_AREA;
        memcpy(Area(area, 37), "\x05\x03\x00\x00", 4); // two free, counted 5
        RecountBam();
        EXPECT_EQ(hs.bamLayout, layout);
        EXPECT_EQ(memcmp(Area(area, 37), "\x02\x03\x00\x00", 4), 0) << layout;
        EXPECT_EQ(UsedBlocks(), 19 + 15) << layout;
    }
}

TEST_F(Bam40Test, FilesRunIntoTracks36To40OnlyWhereTheBamCoversThem)
{
    for (LONG layout : {BAM_SPEEDDOS, BAM_DOLPHINDOS, BAM_PLAIN}) {
        SetUp();
        if (layout == BAM_DOLPHINDOS)
            MakeDolphin();
        if (layout == BAM_PLAIN)
            memset(bam + BAM_SPEEDDOS_AREA, 0, 20);
        RecountBam();
        for (int t = 1; t <= 35; t++)
            if (t != 18)
                memset(Entry(t), 0, 4);
        UBYTE before[256];
        memcpy(before, bam, sizeof bam);
        // A plain dump's tracks 36-40 are neither allocated, freed nor
        // counted free.
        FreeSector(36, 0);
        EXPECT_EQ(UsedBlocks(), layout == BAM_PLAIN ? 768 : 768 - 85) << layout;
        UWORD ts = AllocSector(17, 0);
        if (layout == BAM_PLAIN) {
            EXPECT_EQ(ts, 0);
            EXPECT_EQ(memcmp(before, bam, sizeof bam), 0);
            continue;
        }
        EXPECT_EQ(ts, 36 * 256 + 6) << layout;
        // After 35 comes 36, and the search ends at 40.
        ts = AllocSector(40, 0);
        EXPECT_EQ(ts >> 8, 40) << layout;
        FreeSector(ts >> 8, ts & 0xFF);
        EXPECT_EQ(UsedBlocks(), 768 - 84) << layout;
    }
}

} // namespace
