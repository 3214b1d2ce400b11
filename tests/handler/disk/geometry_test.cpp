// Track/sector pairs and block numbers.
#include <gtest/gtest.h>

#include "disk.h"

namespace {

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

TEST(Geometry, BlockOfLandmarksAndInvalidPairs)
{
    for (const BlockCase &c : BlockCases)
        EXPECT_EQ(BlockOf(c.track, c.sector), c.block) << "track " << c.track << " sector " << c.sector;
}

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
