// Case-insensitive comparison in ISO-8859-1.
#include <initializer_list>

#include <gtest/gtest.h>

#include <proto/utility.h>

namespace {

// Reduces a result to -1, 0 or 1, since the size of the difference carries no meaning.
int Sign(LONG v)
{
    return (v > 0) - (v < 0);
}

TEST(Stricmp, ComparesLatin1WithoutCase)
{
    struct {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"Disk.info", "DISK.INFO", 0},
        {"", "", 0},
        {"\xE9t\xE9", "\xC9T\xC9", 0},  // été / ÉTÉ
        {"\xFE\xE0", "\xDE\xC0", 0},    // þà / ÞÀ
        {"\xF7", "\xD7", 1},            // ÷ and × are no letters
        {"\xDF", "\xFF", -1},           // ß and ÿ have no capitals here
        {"\xE0", "a", 1},               // à is not a
        {"abc", "abd", -1},
        {"ab", "a", 1},
        {"a", "AB", -1},
        {"\x80", "\x7F", 1},            // bytes compare unsigned
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Sign(Stricmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equal strings stay at 0.
        EXPECT_EQ(Sign(Stricmp(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    }
    // A limit of 3 stops before the X and y that differ, while 4 reaches them and x sorts before
    // y.
    EXPECT_EQ(Strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_LT(Strnicmp("abcX", "ABCy", 4), 0);
    // The limit lies beyond both strings, so the comparison must end at their terminating nulls.
    EXPECT_EQ(Strnicmp("ab", "AB", 10), 0);
}

TEST(Stricmp, ConvertsSingleCharacters)
{
    struct {
        UBYTE lower;
        // Both cases lie 0x20 apart, as in 'a' and 'A' or 0xE0 and 0xC0.
        UBYTE upper;
    } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xFE, 0xDE}};
    for (const auto &p : pairs) {
        EXPECT_EQ(ToUpper(p.lower), p.upper);
        EXPECT_EQ(ToLower(p.upper), p.lower);
    }
    // '@' and '[' are the neighbours of A and Z. 0xF7 and 0xD7, like 0xFF and 0xDF, also lie 0x20
    // apart but are no case pairs, so shifting the whole range would be wrong.
    for (UBYTE fixed : std::initializer_list<UBYTE>{'1', '@', '[', 0xF7, 0xD7, 0xDF, 0xFF}) {
        EXPECT_EQ(ToUpper(fixed), fixed);
        EXPECT_EQ(ToLower(fixed), fixed);
    }
}

} // namespace
