// The sectors a format writes and the tests of the file type byte.
#include <gtest/gtest.h>

#include <string.h>

#include "disk_format.h"

namespace {

TEST(DiskFormat, BamTemplateIsByteExact)
{
    UBYTE bam[256];
    memset(bam, 0x55, sizeof bam); // every byte must be written
    FillBamTemplate(bam, "Work");

    const UBYTE head[] = {18, 1, 0x41, 0x00};
    EXPECT_EQ(memcmp(bam, head, 4), 0);

    // The track entries as the zones give them, byte for byte.
    for (int t = 1; t <= 35; t++) {
        const UBYTE *e = bam + 4 + 4 * (t - 1);
        UBYTE expected[4];
        if (t <= 17)
            memcpy(expected, "\x15\xFF\xFF\x1F", 4);
        else if (t == 18)
            memcpy(expected, "\x11\xFC\xFF\x07", 4);
        else if (t <= 24)
            memcpy(expected, "\x13\xFF\xFF\x07", 4);
        else if (t <= 30)
            memcpy(expected, "\x12\xFF\xFF\x03", 4);
        else
            memcpy(expected, "\x11\xFF\xFF\x01", 4);
        EXPECT_EQ(memcmp(e, expected, 4), 0) << "track " << t;
    }

    int all = 0, outside18 = 0;
    for (int t = 1; t <= 35; t++) {
        all += bam[4 + 4 * (t - 1)];
        if (t != 18)
            outside18 += bam[4 + 4 * (t - 1)];
    }
    EXPECT_EQ(all, 681);
    EXPECT_EQ(outside18, 664);

    // "Work" in the disk's lower-case mode, the capital as the shifted key
    // types it, then the fixed text fields.
    UBYTE tail[112];
    memset(tail, 0xA0, 27);
    memcpy(tail, "\xD7\x4F\x52\x4B", 4);
    memcpy(tail + 18, "\x59\x59\xA0\x32\x41", 5);
    memset(tail + 27, 0x00, 85);
    EXPECT_EQ(memcmp(bam + 144, tail, sizeof tail), 0);
}

TEST(DiskFormat, BamTemplateNameIsCutOrPadded)
{
    UBYTE bam[256];
    FillBamTemplate(bam, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(memcmp(bam + 144, "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xA0\xA0\x59", 19), 0);

    FillBamTemplate(bam, "");
    for (int i = 144; i < 162; i++)
        EXPECT_EQ(bam[i], 0xA0) << "offset " << i;
}

TEST(DiskFormat, EmptyDirectorySector)
{
    UBYTE sector[256];
    memset(sector, 0x55, sizeof sector);
    FillEmptyDirSector(sector);
    EXPECT_EQ(sector[0], 0x00);
    EXPECT_EQ(sector[1], 0xFF);
    for (int i = 2; i < 256; i++)
        ASSERT_EQ(sector[i], 0x00) << "offset " << i;
}

TEST(DiskFormat, TypeByteTests)
{
    const struct {
        UBYTE type;
        LONG empty, file, index;
    } cases[] = {
        {0x00, 1, 0, 0}, // empty slot
        {0x80, 0, 0, 0}, // closed DEL: listed, but no file
        {0x01, 0, 1, 1}, // SEQ left open
        {0x82, 0, 1, 2}, // closed PRG, as new files are made
        {0xC2, 0, 1, 2}, // closed, locked PRG
        {0x08, 0, 0, 8}, // low three bits clear: no file, whatever the index
        {0x3D, 0, 1, 13},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsEmptySlot(c.type) != 0, c.empty != 0) << "type " << int(c.type);
        EXPECT_EQ(IsFileType(c.type) != 0, c.file != 0) << "type " << int(c.type);
        EXPECT_EQ(TypeIndex(c.type), c.index) << "type " << int(c.type);
    }
}

TEST(DiskFormat, TrackEntryIsBigEndianOverBytes)
{
    UBYTE bam[256] = {};
    PutTrackEntry(bam, 35, 0x11FFFF01);
    EXPECT_EQ(memcmp(bam + 140, "\x11\xFF\xFF\x01", 4), 0);
    bam[4] = 0x15;
    bam[5] = 0x01;
    bam[6] = 0x80;
    bam[7] = 0x10;
    EXPECT_EQ(GetTrackEntry(bam, 1), 0x15018010u);
}

} // namespace
