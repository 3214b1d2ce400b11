// The client's name conversion at the host boundary and its error table.
#include <cerrno>

#include <gtest/gtest.h>

#include <dos/dos.h>

#include "dos_errors.h"
#include "names.h"

using namespace tarnex;

TEST(ClientNames, Utf8ToLatin1)
{
    struct Case {
        const char *utf8;
        LONG code;
        const char *latin1;
    } cases[] = {
        {"hello", 0, "hello"},
        {"caf\xc3\xa9", 0, "caf\xe9"},          // é is in ISO-8859-1
        {"\xc2\xa0\xc3\xbf", 0, "\xa0\xff"},    // its first and last code above ASCII
        {"\xe2\x82\xac", CLIENT_NAME_NOT_LATIN1, ""}, // the euro sign is not
        {"\xf0\x9f\x98\x80", CLIENT_NAME_NOT_LATIN1, ""},
        {"\xe9t\xe9", CLIENT_NAME_NOT_UTF8, ""},   // ISO-8859-1 given as if it were UTF-8
        {"\xc3", CLIENT_NAME_NOT_UTF8, ""},        // cut off
        {"\xc0\xa0", CLIENT_NAME_NOT_UTF8, ""},    // overlong blank
        {"\xe0\x80\xa0", CLIENT_NAME_NOT_UTF8, ""},
        {"\xed\xa0\x80", CLIENT_NAME_NOT_UTF8, ""}, // a surrogate
        {"\xf4\x90\x80\x80", CLIENT_NAME_NOT_UTF8, ""}, // past U+10FFFF
    };
    for (const Case &c : cases) {
        std::string out = "junk";
        EXPECT_EQ(Utf8ToLatin1(c.utf8, &out), c.code) << c.utf8;
        EXPECT_EQ(out, c.latin1) << c.utf8;
        if (c.code == 0) {
            EXPECT_EQ(Latin1ToUtf8(out), c.utf8);
        }
    }
}

TEST(ClientNames, WhichNamesReachTheDisk)
{
    struct Case {
        const char *latin1;
        LONG lookup;   // as a name that finds a file
        LONG storable; // as a name written onto the disk
    } cases[] = {
        {"Hello World 1+2", 0, 0},
        {"back\\slash_[x]^", 0, 0},
        {"sixteen chars ok", 0, 0},
        {"seventeen chars!!", CLIENT_NAME_TOO_LONG, CLIENT_NAME_TOO_LONG},
        {"", CLIENT_NAME_EMPTY, CLIENT_NAME_EMPTY},
        {"dir/file", CLIENT_NAME_INVALID, CLIENT_NAME_INVALID},
        {"df0:file", CLIENT_NAME_INVALID, CLIENT_NAME_INVALID},
        // Stored, but read back as another character.
        {"a*b", 0, CLIENT_NAME_NOT_STORABLE},
        {"grave`", 0, CLIENT_NAME_NOT_STORABLE},
        // Stored as blanks.
        {"a{b}", 0, CLIENT_NAME_NOT_STORABLE},
        {"tilde~", 0, CLIENT_NAME_NOT_STORABLE},
        {"a\xb7" "b", 0, CLIENT_NAME_NOT_STORABLE}, // how a*b on the disk reads
        {"caf\xe9", 0, CLIENT_NAME_NOT_STORABLE},
        {"tab\there", 0, CLIENT_NAME_NOT_STORABLE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CheckLookupName(c.latin1), c.lookup) << c.latin1;
        EXPECT_EQ(CheckStorableName(c.latin1), c.storable) << c.latin1;
    }
    EXPECT_EQ(CheckStorableName("", true), 0); // a disk may have no name
}

TEST(ClientNames, TheCharacterADiskCannotHoldIsNamed)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a*b", "\"*\""},
        {"ok`x", "\"`\""},
        {"caf\xc3\xa9", "U+00E9 \"\xc3\xa9\""},
        {"\xe2\x82\xac", "U+20AC \"\xe2\x82\xac\""},
        {"tab\there", "U+0009"},
        {"x\xc2\x85", "U+0085"}, // a control character beyond ASCII
        {"plain name", ""},
        {"bad\xff", ""}, // no UTF-8: no character to name
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(UnstorableCharacter(name), shown) << name;
}

TEST(ClientNames, SameNameIgnoresCaseInLatin1)
{
    EXPECT_TRUE(SameDiskName("Hello", "hELLO"));
    EXPECT_TRUE(SameDiskName("caf\xc3\xa9", "CAF\xc3\x89")); // é and É
    EXPECT_FALSE(SameDiskName("hello", "hello2"));
}

TEST(ClientErrors, MessagesAndErrnos)
{
    struct Case {
        LONG code;
        const char *message;
        int errnum;
    } cases[] = {
        {ERROR_DISK_FULL, "disk full", ENOSPC},
        {ERROR_OBJECT_IN_USE, "object in use", EBUSY},
        {ERROR_DISK_WRITE_PROTECTED, "disk is write-protected", EROFS},
        {ERROR_NOT_A_DOS_DISK, "not a DOS disk", EIO},
        {ERROR_OBJECT_NOT_FOUND, "object not found", ENOENT},
        {ERROR_OBJECT_EXISTS, "object already exists", EEXIST},
        {ERROR_NO_DISK, "no disk in drive", ENOMEDIUM},
        {CLIENT_NAME_TOO_LONG, "name is longer than 16 characters", ENAMETOOLONG},
        {CLIENT_NAME_NOT_STORABLE, "name has a character the disk cannot hold", EILSEQ},
        {CLIENT_NAME_NOT_LATIN1, "name has a character outside ISO-8859-1", EILSEQ},
        {4711, "DOS error 4711", EIO},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(ErrorMessage(c.code), c.message);
        EXPECT_EQ(ErrorErrno(c.code), c.errnum) << c.code;
    }
}
