// Track/sector pairs and block numbers.
#include <gtest/gtest.h>

#include "disk.h"

namespace {

// A block of -1 marks a pair that does not exist.
struct BlockCase {
    ULONG track;
    ULONG sector;
    LONG block;
};

// Zone landmarks, the first sector past each zone's tracks, and tracks that
// do not exist (a negative value arrives as a huge unsigned one).
const BlockCase BlockCases[] = {
    {1, 0, 0},      {17, 20, 356},  {18, 0, 357},   {18, 1, 358},    {24, 18, 489},
    {25, 0, 490},   {30, 17, 597},  {31, 0, 598},   {35, 16, 682},   {1, 21, -1},
    {18, 19, -1},   {25, 18, -1},   {31, 17, -1},   {0, 0, -1},      {36, 0, -1},
    {255, 0, -1},   {(ULONG)-1, 0, -1}, {1, (ULONG)-1, -1},
};

// The zones add up to the landmarks: 17 * 21 = 357 blocks before track 18, 7 * 19 more give 490 at
// track 25, 6 * 18 more give 598 at track 31, and 5 * 17 more end the disk at 683.
TEST(Geometry, BlockOfLandmarksAndInvalidPairs)
{
    for (const BlockCase &c : BlockCases)
        EXPECT_EQ(BlockOf(c.track, c.sector), c.block) << "track " << c.track << " sector " << c.sector;
}

// Takes the first and last track of each zone, where a wrong limit would show. Tracks off the disk
// have 0 sectors.
TEST(Geometry, SectorsOnTrackPerZoneAndOutside)
{
    const struct {
        LONG track;
        LONG sectors;
    } cases[] = {{1, 21}, {17, 21}, {18, 19}, {24, 19}, {25, 18}, {30, 18}, {31, 17}, {35, 17},
                 {0, 0},  {36, 0},  {-1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(SectorsOnTrack(c.track), c.sectors) << "track " << c.track;
}

// The pair is packed as track * 256 + sector. Tracks start at 1, so 0 is never a real pair and can
// stand for a block out of range.
TEST(Geometry, TrackSectorOfRoundTripsEveryBlock)
{
    for (LONG b = 0; b < 683; b++) {
        UWORD ts = TrackSectorOf(b);
        ASSERT_EQ(BlockOf(ts >> 8, ts & 0xFF), b) << "block " << b;
    }
    EXPECT_EQ(TrackSectorOf(0), 1 * 256 + 0);
    EXPECT_EQ(TrackSectorOf(357), 18 * 256 + 0);
    EXPECT_EQ(TrackSectorOf(682), 35 * 256 + 16);
    EXPECT_EQ(TrackSectorOf(683), 0);
    EXPECT_EQ(TrackSectorOf(-1), 0);
}

} // namespace

namespace {

// Tracks 36-40 continue the last zone; everything below is the 35-track
// numbering unchanged.
TEST(Geometry, FortyTracksExtendTheLastZone)
{
    // Five more tracks of 17 sectors carry the count from 683 to 768, so 40/16 is the last block,
    // 767.
    const struct DiskGeometry *g = &Geometry1541Tracks40;
    const BlockCase cases[] = {{35, 16, 682}, {36, 0, 683}, {36, 16, 699}, {36, 17, -1},
                               {40, 16, 767}, {41, 0, -1},  {18, 0, 357}, {1, 0, 0}};
    for (const BlockCase &c : cases)
        EXPECT_EQ(GeometryBlockOf(g, c.track, c.sector), c.block) << "track " << c.track << " sector " << c.sector;
    for (LONG b = 0; b < 768; b++) {
        UWORD ts = GeometryTrackSector(g, b);
        ASSERT_EQ(GeometryBlockOf(g, ts >> 8, ts & 0xFF), b) << "block " << b;
    }
    EXPECT_EQ(GeometryTrackSector(g, 768), 0);
    EXPECT_EQ(GeometrySectors(g, 40), 17);
    EXPECT_EQ(GeometrySectors(g, 41), 0);
    // The 35-track geometry must not pick up the extra tracks.
    EXPECT_EQ(GeometrySectors(&Geometry1541, 36), 0);
}

// An image is 256 bytes a block, optionally followed by one error byte a block: 683 * 256 =
// 174848, plus 683 is 175531. Sizes must match exactly, so one byte more gives no geometry.
TEST(Geometry, ImageSizesChooseTheGeometry)
{
    const struct {
        ULONG size;
        const struct DiskGeometry *geometry;
        LONG withErrors;
    } cases[] = {{174848, &Geometry1541, 0},         {175531, &Geometry1541, 1},
                 {196608, &Geometry1541Tracks40, 0}, {197376, &Geometry1541Tracks40, 1},
                 {174849, nullptr, 0},               {0, nullptr, 0}};
    for (const auto &c : cases) {
        // Starts at a value that is neither answer, so a result left unset is noticed.
        LONG withErrors = -1;
        EXPECT_EQ(GeometryOfImageSize(c.size, &withErrors), c.geometry) << c.size;
        if (c.geometry) {
            EXPECT_EQ(withErrors, c.withErrors) << c.size;
            EXPECT_EQ(GeometryImageSize(c.geometry, c.withErrors), c.size);
        }
    }
    EXPECT_EQ(GeometryOfTracks(40), &Geometry1541Tracks40);
    EXPECT_EQ(GeometryOfBlocks(683), &Geometry1541);
    // Track counts match exactly too: 36 is not rounded up to the 40-track geometry.
    EXPECT_EQ(GeometryOfTracks(36), nullptr);
}

} // namespace
