// Conversion of names between the disk's PETSCII fields and host strings.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "format.h"

namespace {

// n counts the bytes before the padding: five bytes of a name are followed by eleven of 0xA0.
std::string Field(const char *bytes, size_t n)
{
    std::string s(bytes, n);
    s.resize(16, '\xA0');
    return s;
}

// A host name, the 16 disk bytes it becomes, and the host name they read as.
struct RoundTrip {
    const char *host;
    std::string disk;
    const char *back;
};

// Characters without a disk code become spaces, and names longer than 16 are cut. The literal
// "A\xB7" "B" is in two parts because the B would otherwise be read as another hex digit.
const RoundTrip RoundTrips[] = {
    {"Hello", Field("\xC8\x45\x4C\x4C\x4F", 5), "Hello"},
    {"A*B", Field("\xC1\x2A\xC2", 3), "A\xB7" "B"},
    {"x/y:z\\", Field("\x58\x2F\x59\x3A\x5A\x2F", 6), "x\\y|z\\"},
    {"a_b`c", Field("\x41\x7B\x42\x2D\x43", 5), "a_b-c"},
    {"[]^@ 09!?", Field("\x5B\x5D\x5E\x40\x20\x30\x39\x21\x3F", 9), "[]^@ 09!?"},
    {"{|}~\xE9\x01", Field("\x20\x20\x20\x20\x20\x20", 6), "      "},
    {"", Field("", 0), ""},
    {"ABCDEFGHIJKLMNOP", std::string("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0"),
     "ABCDEFGHIJKLMNOP"},
    {"ABCDEFGHIJKLMNOPQRS", std::string("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0"),
     "ABCDEFGHIJKLMNOP"},
    {"QRSTUVWXYZ", Field("\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA", 10), "QRSTUVWXYZ"},
};

TEST(Names, HostToDiskAndBack)
{
    for (const RoundTrip &c : RoundTrips) {
        UBYTE field[17];
        field[16] = 0x55; // exactly the width is written
        AsciiToPetscii(field, c.host, 16);
        EXPECT_EQ(std::string((const char *)field, 16), c.disk) << "host " << c.host;
        EXPECT_EQ(field[16], 0x55) << "host " << c.host;

        // Sixteen characters and the terminator fill indexes 0 to 16, so index 17 must keep its
        // mark.
        char host[18];
        host[17] = 0x55; // count + 1 bytes at most
        PetsciiToAscii(host, field, 16);
        EXPECT_STREQ(host, c.back) << "host " << c.host;
        EXPECT_EQ(host[17], 0x55) << "host " << c.host;
    }
}

TEST(Names, DiskToHostEdges)
{
    // The first string needs its explicit length because it contains a zero byte. Its count of 16
    // is larger than its 4 bytes, so the conversion has to stop at the 0xA0.
    const struct {
        std::string disk;
        LONG count;
        const char *host;
    } cases[] = {
        {std::string("\x41\x00\x42\xA0", 4), 16, "a_b"},         // 0x00 does not end a name
        {"\xC1\xDA\xC0\xDB\x7B\x9F\xFF\x1F\xA1", 9, "AZ_______"}, // shifted capitals, the rest above 0x7A, controls
        {"\x4D\xC9\x58\x45\x44\x20\x63\x41\x53\x45", 10, "mIxed Case"}, // both forms of capitals
        {"\x5C\x5F\x60\x2A\x2F\x3A", 6, "\xA3{_\xB7\\|"},
        {"\x59\x59\xA0\x32\x41", 5, "yy"},                       // 0xA0 stops the conversion
        {"\xA0\x41\x42", 3, ""},
        {"\x41\x42\x43\x44", 2, "ab"},                           // no more than count
    };
    for (const auto &c : cases) {
        char host[32];
        memset(host, 0x55, sizeof host);
        PetsciiToAscii(host, (const UBYTE *)c.disk.data(), c.count);
        EXPECT_STREQ(host, c.host) << "count " << c.count;
        // The terminator goes to host[count] at the latest. With a count of 2, "ab" and its zero
        // take indexes 0 to 2, and index 3 keeps the mark.
        EXPECT_EQ(host[c.count + 1], 0x55) << "count " << c.count;
    }
}

// Every code through both tables, against their ranges.
TEST(Names, EveryCodeFollowsTheTables)
{
    for (int b = 0; b < 256; b++) {
        // 0xA0 ends the name and so has no host character.
        if (b == 0xA0)
            continue;
        int expected = b;
        // The shifted capitals must be tested before the range above 0x7A, which includes them:
        // 0xC1 gives 0x41, while its neighbour 0xC0 gives 0x5F.
        if (b >= 0xC1 && b <= 0xDA) expected = b - 0x80;
        else if (b < 0x20 || b > 0x7A) expected = 0x5F;
        else if (b == 0x2A) expected = 0xB7;
        else if (b == 0x2F) expected = 0x5C;
        else if (b == 0x3A) expected = 0x7C;
        else if (b >= 0x41 && b <= 0x5A) expected = b + 0x20;
        else if (b == 0x5C) expected = 0xA3;
        else if (b == 0x5F) expected = 0x7B;
        else if (b == 0x60) expected = 0x5F;
        else if (b >= 0x61) expected = b - 0x20;
        UBYTE disk = (UBYTE)b;
        char host[2];
        PetsciiToAscii(host, &disk, 1);
        // The cast keeps codes such as 0xB7 from comparing as negative where char is signed.
        EXPECT_EQ((UBYTE)host[0], expected) << "disk byte " << b;
    }
    // Starts at 1 because a zero ends the host string.
    for (int c = 1; c < 256; c++) {
        int expected = c;
        if (c < 0x20 || c > 0x7A) expected = 0x20;
        else if (c >= 0x41 && c <= 0x5A) expected = c + 0x80;
        else if (c == 0x5C) expected = 0x2F;
        else if (c == 0x5F) expected = 0x7B;
        else if (c == 0x60) expected = 0x2D;
        else if (c >= 0x61) expected = c - 0x20;
        char host[2] = {(char)c, 0};
        UBYTE disk[2];
        // A width of two for a single character makes the second byte show the padding.
        AsciiToPetscii(disk, host, 2);
        EXPECT_EQ(disk[0], expected) << "host character " << c;
        EXPECT_EQ(disk[1], 0xA0) << "host character " << c;
    }
}

} // namespace
