// The text of the $ listing, built from a BAM, a directory table and a
// volume record set up here.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

namespace {

struct ListingTest : ::testing::Test {
    UBYTE bam[256];
    struct VolumeRecord volume = {};

    void SetUp() override
    {
        FillBamTemplate(bam, "WORK");
        hs.bam = bam;
        hs.curVolume = &volume;
        hs.entryCount = 0;
        memset(hs.dirTable, 0, sizeof hs.dirTable);
        SetName("WORK");
    }

    void SetName(const char *name)
    {
        size_t n = strlen(name);
        volume.vr_Name[0] = (UBYTE)n;
        memcpy(volume.vr_Name + 1, name, n + 1);
    }

    void SetEntry(int slot, UBYTE type, const char *diskName, int blocks)
    {
        struct DirEntry *e = &hs.dirTable[slot];
        e->dir_Type = type;
        memset(e->dir_Name, 0xA0, 16);
        memcpy(e->dir_Name, diskName, strnlen(diskName, 16));
        e->dir_BlocksLo = (UBYTE)blocks;
        e->dir_BlocksHi = (UBYTE)(blocks >> 8);
    }

    std::string Text()
    {
        EXPECT_LT(volume.vr_ListingLen, (ULONG)LISTING_SIZE);
        EXPECT_EQ(volume.vr_Listing[volume.vr_ListingLen], 0);
        return std::string(volume.vr_Listing, volume.vr_ListingLen);
    }
};

TEST_F(ListingTest, FreshlyFormattedDisk)
{
    BuildListing(&volume);
    EXPECT_EQ(Text(), "0 \x1b[7m\"WORK            \" yy 2a\x1b[0m\n"
                      "664 BLOCKS FREE.\n");
    EXPECT_EQ(volume.vr_ListingLen, 52u);
}

TEST_F(ListingTest, EntryLines)
{
    SetEntry(0, 0x01, "\xC4\xC1\xD4\xC1", 3);               // SEQ left open
    SetEntry(1, 0xC2, "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0", 65535);
    SetEntry(2, 0x00, "\x67\x6F\x6E\x65", 9);               // empty slot: skipped
    SetEntry(3, 0x80, "\x6F\x6C\x64", 0);                   // closed DEL, old capitals
    SetEntry(4, 0x45, "\x58", 256);                         // type 5, locked, open
    SetEntry(5, 0x82, "", 1);                               // empty name
    SetEntry(6, 0x82, "\xA1\x41\x0D\x42\xA6\xA6\x7B\xC3", 7); // escapes push the type on
    SetEntry(7, 0x82, "\x6C\x41\x54\x45", 2);               // past entryCount
    hs.entryCount = 7;

    BuildListing(&volume);
    EXPECT_EQ(Text(), "0 \x1b[7m\"WORK            \" yy 2a\x1b[0m\n"
                      "3    \"DATA\"             SEQ*\n"
                      "65535\"ABCDEFGHIJKLMNOP\" PRG<\n"
                      "0    \"~6f~6c~64\"        DEL \n"
                      "256  \"x\"                ELh*\n"
                      "1    \"\"                 PRG \n"
                      "7    \"~a1a~0db~a6~a6_C\" PRG \n"
                      "664 BLOCKS FREE.\n");
}

TEST_F(ListingTest, IdFieldVariants)
{
    const struct {
        const char *bytes; // BAM bytes 162-166
        const char *field; // as the header shows it, in 5 columns
    } cases[] = {
        {"\x41\x42\xA0\x32\x41", "ab 2a"},
        {"\x41\x42\x43\x44\xA0", "abcd "}, // byte 164 no separator: up to the first 0xA0
        {"\x41\x42\x43\x44\x45", "abcde"},
        {"\x41\xA0\xA0\x32\x41", "a    "}, // short ID: the DOS type lies past its end
        {"\xA0\x42\xA0\x32\x41", "     "},
        {"\x41\x42\xA0\xA0\x41", "ab   "},
    };
    for (const auto &c : cases) {
        memcpy(bam + 162, c.bytes, 5);
        BuildListing(&volume);
        EXPECT_EQ(Text().substr(0, 35), std::string("0 \x1b[7m\"WORK            \" ") + c.field + "\x1b[0m\n")
            << c.field;
    }
}

TEST_F(ListingTest, LongestTextStaysInTheBuffer)
{
    // Names and an ID of bytes that read only as escapes.
    std::string escaped;
    for (int i = 0; i < 16; i++)
        escaped += "~61";
    SetName(escaped.c_str());
    memcpy(bam + 162, "\x01\x02\x03\x04\x05", 5);
    const char *name = "\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61\x61";
    for (int i = 0; i < 144; i++)
        SetEntry(i, 0x01, name, 65535);
    hs.entryCount = 144;
    // Free counts summing to 684 make the used count -1 in 16 bits, the
    // lowest free figure there is: 683 - 65535.
    for (int t = 1; t <= 35; t++)
        bam[4 + 4 * (t - 1)] = t == 18 ? 0 : 20;
    bam[4] = 24;

    BuildListing(&volume);
    std::string text = Text();
    ASSERT_EQ(text.size(), 77u + 144 * 61 + 20);
    EXPECT_EQ(text.substr(0, 77), "0 \x1b[7m\"" + escaped + "\" ~01~02~03~04~05\x1b[0m\n");
    EXPECT_EQ(text.substr(77, 61), "65535\"" + escaped + "\" SEQ*\n");
    EXPECT_EQ(text.substr(77 + 144 * 61), "-64852 BLOCKS FREE.\n");
}

} // namespace
