#include "names.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "dos_errors.h"
#include "name_chars.h"
#include "petscii_unicode.h"

namespace tarnex {

namespace {

std::atomic<bool> showUnicode{false};
std::atomic<bool> upperSet{false};

// The codes the keyboard types; the others show on the screen as one of
// these (0x60-0x7F as 0xC0-0xDF, 0xE0-0xFF as 0xA0-0xBF) or not at all.
bool KeyboardCode(UBYTE b)
{
    return (b >= 0x20 && b <= 0x5F) || (b >= 0xA1 && b <= 0xDF);
}

char32_t Glyph(UBYTE b, Charset charset)
{
    return charset == Charset::Upper ? kPetsciiGlyphs[b].upper : kPetsciiGlyphs[b].lower;
}

// The keyboard code of a character in a character set, or -1.
int CodeOfGlyph(char32_t cp, Charset charset)
{
    // Every name a packet carries is converted: the ASCII characters'
    // codes are found in one pass over the table, the first code of each.
    struct AsciiCodes {
        short code[2][128];
    };
    static const AsciiCodes ascii = [] {
        AsciiCodes t;
        for (auto &set : t.code)
            for (short &c : set)
                c = -1;
        for (int b = 0; b < 256; b++) {
            if (!KeyboardCode(static_cast<UBYTE>(b)))
                continue;
            const PetsciiGlyphs &g = kPetsciiGlyphs[b];
            for (auto [set, glyph] : {std::pair{0, g.upper}, {0, g.upperAlt}, {1, g.lower}, {1, g.lowerAlt}})
                if (glyph != 0 && glyph < 128 && t.code[set][glyph] < 0)
                    t.code[set][glyph] = static_cast<short>(b);
        }
        return t;
    }();
    if (cp < 128)
        return ascii.code[charset == Charset::Upper ? 0 : 1][cp];
    for (int b = 0; b < 256; b++) {
        if (!KeyboardCode(static_cast<UBYTE>(b)))
            continue;
        const PetsciiGlyphs &g = kPetsciiGlyphs[b];
        if (charset == Charset::Upper ? cp == g.upper || cp == g.upperAlt : cp == g.lower || cp == g.lowerAlt)
            return b;
    }
    return -1;
}

void PutUtf8(std::string *out, char32_t cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void PutEscape(std::string *out, UBYTE b)
{
    char text[NAME_ESCAPE_CHARS];
    PutNameEscape(text, b);
    out->append(text, NAME_ESCAPE_CHARS);
}

// The code point at `*i`, which moves past it; false for bytes that are no
// UTF-8 (overlong forms, surrogates, code points past Unicode's end, cut
// off sequences).
bool NextCodePoint(std::string_view utf8, size_t *i, char32_t *cp)
{
    unsigned char c = static_cast<unsigned char>(utf8[*i]);
    if (c < 0x80) {
        *cp = c;
        (*i)++;
        return true;
    }
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5 || length == 0 || *i + length > utf8.size())
        return false;
    char32_t value = c & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
        unsigned char next = static_cast<unsigned char>(utf8[*i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (next & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *cp = value;
    *i += length;
    return true;
}

// The asterisk, slash and colon, which mean something in host paths and
// patterns, are shown in every form as they have always been.
bool ShownAsEver(UBYTE b)
{
    return b == 0x2A || b == 0x2F || b == 0x3A;
}

// The byte one character given stands for, or -1: a character of the
// character set first (so that in the upper-case set A is 0x41), then one
// of the characters existing names are shown with.
int ByteOfCharacter(char32_t cp, Charset charset)
{
    int b = CodeOfGlyph(cp, charset);
    if (b >= 0)
        return b;
    if (cp < 0x100 && cp != static_cast<unsigned char>(NAME_ESCAPE)) {
        UBYTE stored = HostNameByte[cp];
        if (NameHostChar[stored] == cp)
            return stored;
    }
    return -1;
}

} // namespace

void SetNameForm(NameForm form)
{
    showUnicode = form.unicode;
    upperSet = form.charset == Charset::Upper;
}

NameForm CurrentNameForm()
{
    return {showUnicode, upperSet ? Charset::Upper : Charset::Lower};
}

std::string ShowName(std::string_view bytes)
{
    return ShowName(bytes, CurrentNameForm());
}

std::string ShowName(std::string_view bytes, NameForm form)
{
    std::string out;
    for (char ch : bytes) {
        UBYTE b = static_cast<UBYTE>(ch);
        if (form.unicode && !ShownAsEver(b)) {
            if (KeyboardCode(b))
                PutUtf8(&out, Glyph(b, form.charset));
            else
                PutEscape(&out, b);
        } else if (NameHostChar[b]) {
            PutUtf8(&out, NameHostChar[b]);
        } else if (b >= 0x61 && b <= 0x7A) {
            out += static_cast<char>(b - 0x20); // the capitals of older handlers
        } else {
            PutEscape(&out, b);
        }
    }
    return out;
}

LONG ReadName(std::string_view utf8, std::string *bytes)
{
    bytes->clear();
    Charset charset = CurrentNameForm().charset;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!NextCodePoint(utf8, &i, &cp))
            return CLIENT_NAME_NOT_UTF8;
        // The handler would read a path or a volume prefix.
        if (cp == '/' || cp == ':')
            return CLIENT_NAME_INVALID;
        if (cp == static_cast<unsigned char>(NAME_ESCAPE)) {
            LONG b = i + 2 <= utf8.size() ? NameEscapeByte(utf8.data() + i) : -1;
            if (b < 0)
                return CLIENT_NAME_BAD_ESCAPE;
            out += static_cast<char>(b);
            i += 2;
            continue;
        }
        int b = ByteOfCharacter(cp, charset);
        if (b < 0)
            return CLIENT_NAME_NOT_STORABLE;
        out += static_cast<char>(b);
    }
    *bytes = std::move(out);
    return 0;
}

std::string HandlerName(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        UBYTE b = static_cast<UBYTE>(ch);
        if (NameHostChar[b])
            out += static_cast<char>(NameHostChar[b]);
        else
            PutEscape(&out, b);
    }
    return out;
}

std::string NameBytes(std::string_view handlerName)
{
    std::string out;
    for (size_t i = 0; i < handlerName.size(); i++) {
        UBYTE c = static_cast<UBYTE>(handlerName[i]);
        LONG b = c == NAME_ESCAPE && i + 2 < handlerName.size() ? NameEscapeByte(handlerName.data() + i + 1) : -1;
        if (b >= 0) {
            out += static_cast<char>(b);
            i += 2;
        } else {
            out += static_cast<char>(HostNameByte[c]);
        }
    }
    return out;
}

LONG CheckNameBytes(std::string_view bytes, bool allowEmpty)
{
    if (bytes.empty())
        return allowEmpty ? 0 : CLIENT_NAME_EMPTY;
    if (bytes.size() > kDiskNameChars)
        return CLIENT_NAME_TOO_LONG;
    return 0;
}

LONG CheckShownName(std::string_view utf8)
{
    std::string bytes;
    if (LONG code = ReadName(utf8, &bytes))
        return code;
    return ShowName(bytes) == utf8 ? 0 : CLIENT_NAME_NOT_STORABLE;
}

std::string UnstorableCharacter(std::string_view utf8)
{
    Charset charset = CurrentNameForm().charset;
    for (size_t i = 0; i < utf8.size();) {
        size_t at = i;
        char32_t cp;
        if (!NextCodePoint(utf8, &i, &cp))
            return "";
        if (cp == static_cast<unsigned char>(NAME_ESCAPE) || cp == '/' || cp == ':' || ByteOfCharacter(cp, charset) >= 0)
            continue;
        std::string one(utf8.substr(at, i - at));
        if (cp >= 0x20 && cp < 0x7F)
            return "\"" + one + "\"";
        // The code point, and the character itself where it can be shown.
        char text[16];
        std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(cp));
        bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        return control ? std::string(text) : std::string(text) + " \"" + one + "\"";
    }
    return "";
}

namespace {

// The bytes with the case of letters folded.
std::string FoldedBytes(std::string_view bytes)
{
    std::string folded;
    for (char c : bytes)
        folded += static_cast<char>(FoldNameCase(static_cast<UBYTE>(c)));
    return folded;
}

} // namespace

bool SameNameBytes(std::string_view a, std::string_view b)
{
    return FoldedBytes(a) == FoldedBytes(b);
}

std::string DiskNameKey(std::string_view name)
{
    // A name that reads into no bytes is alike only to itself; the others
    // as their bytes with the case of letters folded.
    std::string bytes;
    if (ReadName(name, &bytes) != 0)
        return std::string(1, '!').append(name);
    return "=" + FoldedBytes(bytes);
}

bool SameDiskName(std::string_view a, std::string_view b)
{
    return DiskNameKey(a) == DiskNameKey(b);
}

std::string EscapedName(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes)
        PutEscape(&out, static_cast<UBYTE>(ch));
    return out;
}

std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() * 2);
    for (char ch : latin1)
        PutUtf8(&out, static_cast<unsigned char>(ch));
    return out;
}

std::string HexBytes(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(ch));
        out += text;
    }
    return out;
}

} // namespace tarnex
