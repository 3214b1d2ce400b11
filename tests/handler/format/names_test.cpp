// Conversion of names between the disk's PETSCII fields and host strings.
#include <gtest/gtest.h>

#include <set>
#include <string.h>
#include <string>

#include "format.h"
#include "name_chars.h"

namespace {

// n counts the bytes before the padding: five bytes of a name are followed by eleven of 0xA0.
std::string Field(const char *bytes, size_t n)
{
    std::string s(bytes, n);
    s.resize(16, '\xA0');
    return s;
}

std::string Escapes(int count, const char *one)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += one;
    return s;
}

// A host name, the 16 disk bytes it becomes, and the host name they read as.
struct RoundTrip {
    std::string host;
    std::string disk;
    std::string back;
};

const RoundTrip RoundTrips[] = {
    {"Hello", Field("\xC8\x45\x4C\x4C\x4F", 5), "Hello"},
    {"A*B", Field("\xC1\x2A\xC2", 3), "A\xB7" "B"},
    {"A\xB7" "B", Field("\xC1\x2A\xC2", 3), "A\xB7" "B"},
    {"x/y:z\\", Field("\x58\x2F\x59\x3A\x5A\x2F", 6), "x\\y|z\\"},
    {"a_b`c{|\xA3", Field("\x41\x7B\x42\x2D\x43\x5F\x3A\x5C", 8), "a_b-c{|\xA3"},
    {"[]^@ 09!?", Field("\x5B\x5D\x5E\x40\x20\x30\x39\x21\x3F", 9), "[]^@ 09!?"},
    {"}~\xE9\x01~", Field("\x20\x20\x20\x20\x20", 5), "     "},
    {"~a1x~00~C1~7f", Field("\xA1\x58\x00\xC1\x7F", 5), "~a1x~00A~7f"}, // escapes, in either case
    {"~a0~1", Field("\x20\x41\x30\x20\x31", 5), " a0 1"},                 // no escapes: blanks
    {"", Field("", 0), ""},
    {"ABCDEFGHIJKLMNOP", std::string("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0"),
     "ABCDEFGHIJKLMNOP"},
    {"ABCDEFGHIJKLMNOPQRS", std::string("\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0"),
     "ABCDEFGHIJKLMNOP"},
    {Escapes(17, "~ff"), std::string(16, '\xFF'), Escapes(16, "~ff")}, // cut at 16 characters
    {"QRSTUVWXYZ", Field("\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA", 10), "QRSTUVWXYZ"},
};

TEST(Names, HostToDiskAndBack)
{
    for (const RoundTrip &c : RoundTrips) {
        UBYTE field[17];
        field[16] = 0x55; // exactly the width is written
        AsciiToPetscii(field, c.host.c_str(), 16);
        EXPECT_EQ(std::string((const char *)field, 16), c.disk) << "host " << c.host;
        EXPECT_EQ(field[16], 0x55) << "host " << c.host;

        char host[HOST_NAME_CHARS + 2];
        host[HOST_NAME_CHARS + 1] = 0x55; // 3 * count + 1 bytes at most
        PetsciiToAscii(host, field, 16);
        EXPECT_EQ(host, c.back) << "host " << c.host;
        EXPECT_EQ(host[HOST_NAME_CHARS + 1], 0x55) << "host " << c.host;
    }
}

TEST(Names, DiskToHostEdges)
{
    const struct {
        std::string disk;
        LONG count;
        const char *host;
    } cases[] = {
        {std::string("\x41\x00\x42\xA0", 4), 16, "a~00b"},              // 0x00 does not end a name
        {"\xC1\xDA\xC0\xDB\x7B\x9F\xFF\x1F\xA1", 9, "AZ~c0~db_~9f~ff~1f~a1"}, // shifted capitals, graphics, controls
        {"\x4D\xC9\x58\x45\x44\x20\x63\x41\x53\x45", 10, "mIxed ~63ase"}, // capitals of older handlers
        {"\x5C\x5F\x60\x2A\x2F\x3A", 6, "\xA3{~60\xB7\\|"},
        {"\x59\x59\xA0\x32\x41", 5, "yy"},                              // 0xA0 stops the conversion
        {"\xA0\x41\x42", 3, ""},
        {"\x41\x42\x43\x44", 2, "ab"},                                  // no more than count
        {"\xE0\xE1", 2, "~e0~e1"},                                      // 3 * count characters
    };
    for (const auto &c : cases) {
        char host[64];
        memset(host, 0x55, sizeof host);
        PetsciiToAscii(host, (const UBYTE *)c.disk.data(), c.count);
        EXPECT_STREQ(host, c.host) << "count " << c.count;
        EXPECT_EQ(host[3 * c.count + 1], 0x55) << "count " << c.count;
    }
}

// Every byte but 0xA0 has a host form of its own that is stored as that
// byte again; the characters existing names hold keep their forms.
TEST(Names, EveryByteRoundTrips)
{
    std::set<std::string> forms;
    for (int b = 0; b < 256; b++) {
        if (b == 0xA0)
            continue;
        UBYTE disk = (UBYTE)b;
        char host[NAME_ESCAPE_CHARS + 1];
        PetsciiToAscii(host, &disk, 1);
        forms.insert(host);
        UBYTE back[2];
        AsciiToPetscii(back, host, 2);
        EXPECT_EQ(back[0], b) << "disk byte " << b << " read as " << host;
        EXPECT_EQ(back[1], 0xA0) << "disk byte " << b;

        int plain = 0; // the character of the names the handler has always shown
        if (b >= 0x20 && b <= 0x40) plain = b;
        if (b == 0x2A) plain = 0xB7;
        if (b == 0x2F) plain = 0x5C;
        if (b == 0x3A) plain = 0x7C;
        if (b >= 0x41 && b <= 0x5A) plain = b + 0x20;
        if (b == 0x5B || b == 0x5D || b == 0x5E) plain = b;
        if (b == 0x5C) plain = 0xA3;
        if (b == 0x5F) plain = 0x7B;
        if (b == 0x7B) plain = 0x5F;
        if (b >= 0xC1 && b <= 0xDA) plain = b - 0x80;
        char escape[4];
        snprintf(escape, sizeof escape, "~%02x", b);
        EXPECT_EQ(std::string(host), plain ? std::string(1, (char)plain) : std::string(escape)) << "disk byte " << b;
    }
    EXPECT_EQ(forms.size(), 255u);
}

TEST(Names, CharactersAndComparisons)
{
    EXPECT_EQ(HostNameBytes("~a1b~C2", 16), 7);
    EXPECT_EQ(HostNameBytes("~a1b~C2", 2), 4);
    EXPECT_EQ(HostNameBytes("~a~", 2), 2); // a tilde of no escape is one character
    EXPECT_EQ(HostNameBytes("", 16), 0);

    const struct {
        const char *a;
        const char *b;
        LONG exact;
        LONG anyCase;
    } cases[] = {
        {"Hello", "Hello", 1, 1},
        {"Hello", "hello", 0, 1},
        {"~68ello", "Hello", 0, 1},   // a capital of an older handler
        {"~68ello", "hello", 0, 1},
        {"~41", "a", 1, 1},           // an escape of a byte with a character of its own
        {"~a1", "~A1", 1, 1},
        {"~c0", "~e0", 0, 0},         // graphics have no case
        {"\xE9", "\xC9", 0, 0},       // characters no byte reads as are themselves
        {"~7e", "~", 0, 0},
        {"ab", "abc", 0, 0},
        {"", "", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SameHostName(c.a, c.b, 0), c.exact) << c.a << " " << c.b;
        EXPECT_EQ(SameHostName(c.b, c.a, 1), c.anyCase) << c.a << " " << c.b;
    }
}

} // namespace
