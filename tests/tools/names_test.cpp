// The client's name conversion at the host boundary and its error table.
#include <cerrno>

#include <gtest/gtest.h>

#include <dos/dos.h>

#include <fstream>
#include <sstream>

#include "dos_errors.h"
#include "names.h"
#include "petscii_unicode.h"

using namespace tarnex;

namespace {

std::string Byte(int b)
{
    return std::string(1, static_cast<char>(b));
}

// Sets the name form for one test and puts the default back.
struct FormScope {
    explicit FormScope(NameForm form) { SetNameForm(form); }
    ~FormScope() { SetNameForm({}); }
};

const NameForm kPlain{};
const NameForm kLower{true, Charset::Lower};
const NameForm kUpper{true, Charset::Upper};

} // namespace

TEST(ClientNames, NamesAreReadInEveryForm)
{
    struct Case {
        const char *utf8;
        Charset charset;
        LONG code;
        std::string bytes;
    } cases[] = {
        {"Hello 1+2", Charset::Lower, 0, "\xC8\x45\x4C\x4C\x4F\x20\x31\x2B\x32"},
        {"Hello", Charset::Upper, 0, "\x48\x45\x4C\x4C\x4F"}, // the upper-case set has no small letters
        {"back\\slash_[x]^{|\xc2\xb7\xc2\xa3", Charset::Lower, 0,
         "\x42\x41\x43\x4B\x2F\x53\x4C\x41\x53\x48\x7B\x5B\x58\x5D\x5E\x5F\x3A\x2A\x5C"}, // as names have read
        {"a*b", Charset::Lower, 0, "\x41\x2A\x42"},                              // and as PETSCII has it
        {"dir/file", Charset::Lower, CLIENT_NAME_INVALID, ""},                  // a path or a volume to DOS
        {"df0:file", Charset::Upper, CLIENT_NAME_INVALID, ""},
        {"\xe2\x86\x91\xe2\x86\x90\xe2\x94\x80", Charset::Lower, 0, "\x5E\x5F\xC0"}, // ↑ ← ─
        {"\xe2\x99\xa0\xcf\x80", Charset::Upper, 0, "\xC1\xDE"},                 // ♠ π
        {"\xe2\x9c\x93\xf0\x9f\xae\x96", Charset::Lower, 0, "\xBA\xDE"},         // ✓ and its set's 0xDE
        {"\xe2\x97\x8f\xe2\x80\xa2", Charset::Upper, 0, "\xD1\xD1"},             // a second character of one code
        {"~61~7A~00~ff", Charset::Lower, 0, std::string("\x61\x7A\x00\xFF", 4)},  // escapes, either case
        {"~a0", Charset::Lower, CLIENT_NAME_BAD_ESCAPE, ""},                     // ends a name
        {"x~4", Charset::Lower, CLIENT_NAME_BAD_ESCAPE, ""},
        {"~g1", Charset::Lower, CLIENT_NAME_BAD_ESCAPE, ""},
        {"tilde~", Charset::Lower, CLIENT_NAME_BAD_ESCAPE, ""},
        {"\xe2\x99\xa0", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""}, // ♠ is in the other set only
        {"grave`", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""},
        {"a}", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""},
        {"caf\xc3\xa9", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""},
        {"\xe2\x82\xac", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""},
        {"tab\there", Charset::Lower, CLIENT_NAME_NOT_STORABLE, ""},
        {"\xe9t\xe9", Charset::Lower, CLIENT_NAME_NOT_UTF8, ""}, // ISO-8859-1 given as if it were UTF-8
        {"\xc3", Charset::Lower, CLIENT_NAME_NOT_UTF8, ""},      // cut off
        {"\xc0\xa0", Charset::Lower, CLIENT_NAME_NOT_UTF8, ""},  // overlong blank
        {"\xed\xa0\x80", Charset::Lower, CLIENT_NAME_NOT_UTF8, ""}, // a surrogate
        {"\xf4\x90\x80\x80", Charset::Lower, CLIENT_NAME_NOT_UTF8, ""}, // past U+10FFFF
    };
    for (const Case &c : cases) {
        FormScope scope({false, c.charset});
        std::string bytes = "junk";
        EXPECT_EQ(ReadName(c.utf8, &bytes), c.code) << c.utf8;
        EXPECT_EQ(bytes, c.bytes) << c.utf8;
    }
    // A NUL stands for the byte 0x00, never for a blank.
    std::string bytes;
    EXPECT_EQ(ReadName(std::string_view("a\0b", 3), &bytes), 0);
    EXPECT_EQ(bytes, std::string("\x41\x00\x42", 3));
}

// Every byte but 0xA0 reads back from the form it is shown in, in either
// character set; the one form that loses anything is the plain one, which
// shows the capitals of older handlers as capitals.
TEST(ClientNames, EveryByteRoundTrips)
{
    for (NameForm form : {kPlain, kLower, kUpper}) {
        FormScope scope(form);
        for (int b = 0; b < 256; b++) {
            if (b == 0xA0)
                continue;
            std::string shown = ShowName(Byte(b));
            std::string back;
            ASSERT_EQ(ReadName(shown, &back), 0) << b << " " << shown;
            bool older = !form.unicode && b >= 0x61 && b <= 0x7A;
            EXPECT_EQ(back, Byte(older ? b + 0x60 : b)) << "byte " << b << " shown as " << shown;
            EXPECT_EQ(NameBytes(HandlerName(Byte(b))), Byte(b)) << b;
        }
    }
}

TEST(ClientNames, HowNamesAreShown)
{
    const std::string graphics = "\xC1\x61\xA1\xE1\x5C\x5E\x5F\x2A\x2F\x3A\x7B\x0D\x41";
    EXPECT_EQ(ShowName(graphics, kPlain), "A" "A" "~a1~e1\xc2\xa3^{\xc2\xb7\\|_~0da");
    EXPECT_EQ(ShowName(graphics, kLower),
              "A~61\xe2\x96\x8c~e1\xc2\xa3\xe2\x86\x91\xe2\x86\x90\xc2\xb7\\|~7b~0da"); // ▌ £ ↑ ←
    EXPECT_EQ(ShowName(graphics, kUpper),
              "\xe2\x99\xa0~61\xe2\x96\x8c~e1\xc2\xa3\xe2\x86\x91\xe2\x86\x90\xc2\xb7\\|~7b~0dA"); // ♠
    EXPECT_EQ(HandlerName(graphics), "A~61~a1~e1\xA3^{\xB7\\|_~0da");
    EXPECT_EQ(HexBytes("\x01\xAB\xff"), "01abff");
}

// The table is the published mapping, code by code.
TEST(ClientNames, TheTableIsThePublishedMapping)
{
    std::ifstream tsv(TARNEX_SOURCE_DIR "/tools/client/petscii_unicode.tsv");
    ASSERT_TRUE(tsv) << "petscii_unicode.tsv";
    auto characters = [](const std::string &field) {
        std::pair<char32_t, char32_t> cp{0, 0};
        if (field == "-")
            return cp;
        size_t slash = field.find('/');
        cp.first = static_cast<char32_t>(std::stoul(field.substr(2, slash - 2), nullptr, 16));
        if (slash != std::string::npos)
            cp.second = static_cast<char32_t>(std::stoul(field.substr(slash + 3), nullptr, 16));
        return cp;
    };
    std::string line;
    int rows = 0;
    while (std::getline(tsv, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("code", 0) == 0)
            continue;
        std::istringstream fields(line);
        std::string code, upper, lower;
        fields >> code >> upper >> lower;
        int b = std::stoi(code, nullptr, 16);
        ASSERT_EQ(b, rows);
        EXPECT_EQ(characters(upper), std::make_pair(kPetsciiGlyphs[b].upper, kPetsciiGlyphs[b].upperAlt)) << code;
        EXPECT_EQ(characters(lower), std::make_pair(kPetsciiGlyphs[b].lower, kPetsciiGlyphs[b].lowerAlt)) << code;
        rows++;
    }
    EXPECT_EQ(rows, 256);
}

TEST(ClientNames, TheCharacterADiskCannotHoldIsNamed)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ok`x", "\"`\""},
        {"a}b", "\"}\""},
        {"caf\xc3\xa9", "U+00E9 \"\xc3\xa9\""},
        {"\xe2\x82\xac", "U+20AC \"\xe2\x82\xac\""},
        {"tab\there", "U+0009"},
        {"x\xc2\x85", "U+0085"}, // a control character beyond ASCII
        {"plain name*~41", ""},
        {"a/b:c", ""}, // refused for another reason
        {"bad\xff", ""}, // no UTF-8: no character to name
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(UnstorableCharacter(name), shown) << name;
}

TEST(ClientNames, SameNameIgnoresTheCaseOfLetters)
{
    EXPECT_TRUE(SameDiskName("Hello", "hELLO"));
    EXPECT_TRUE(SameDiskName("~68ello", "HELLO")); // a capital of an older handler
    EXPECT_TRUE(SameDiskName("~41", "A"));
    EXPECT_FALSE(SameDiskName("~c0", "~e0"));      // graphics have no case
    EXPECT_FALSE(SameDiskName("caf\xc3\xa9", "CAF\xc3\x89")); // nor characters no byte stands for
    EXPECT_FALSE(SameDiskName("hello", "hello2"));
}

// A name that is to read back from the disk as given (the mount's files).
TEST(ClientNames, NamesThatReadBackAsGiven)
{
    const struct {
        NameForm form;
        const char *utf8;
        LONG code;
    } cases[] = {
        {kPlain, "Hello ~a1", 0},
        {kPlain, "a*b", CLIENT_NAME_NOT_STORABLE}, // shown as a\xc2\xb7b
        {kPlain, "~41", CLIENT_NAME_NOT_STORABLE}, // shown as a
        {kPlain, "\xe2\x96\x8c", CLIENT_NAME_NOT_STORABLE}, // ▌, shown as ~a1
        {kLower, "\xe2\x96\x8c", 0},
        {kLower, "~a1", CLIENT_NAME_NOT_STORABLE},
        {kLower, "a*b", CLIENT_NAME_NOT_STORABLE}, // shown as a\xc2\xb7b here too
        {kLower, "a\xc2\xb7" "b", 0},
        {kLower, "~zz", CLIENT_NAME_BAD_ESCAPE},
    };
    for (const auto &c : cases) {
        FormScope scope(c.form);
        EXPECT_EQ(CheckShownName(c.utf8), c.code) << c.utf8;
    }
}

TEST(ClientNames, LengthsCountCharacters)
{
    EXPECT_EQ(CheckNameBytes(std::string(16, 'x')), 0);
    EXPECT_EQ(CheckNameBytes(std::string(17, 'x')), CLIENT_NAME_TOO_LONG);
    EXPECT_EQ(CheckNameBytes(""), CLIENT_NAME_EMPTY);
    EXPECT_EQ(CheckNameBytes("", true), 0); // a disk may have no name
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
        {CLIENT_NAME_BAD_ESCAPE, "name has a malformed escape (~ and two hex digits, not ~a0)", EILSEQ},
        {4711, "DOS error 4711", EIO},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(ErrorMessage(c.code), c.message);
        EXPECT_EQ(ErrorErrno(c.code), c.errnum) << c.code;
    }
}
