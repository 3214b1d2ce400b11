#include "names.h"

#include <cstdio>

#include <proto/utility.h>

#include "dos_errors.h"

namespace tarnex {

LONG Utf8ToLatin1(std::string_view utf8, std::string *latin1)
{
    latin1->clear();
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        // Work out the whole sequence first, so that a character beyond
        // ISO-8859-1 is told apart from bytes that are no UTF-8 at all.
        size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (c >= 0xF5 || length == 0 || i + length > utf8.size())
            return CLIENT_NAME_NOT_UTF8;
        unsigned long cp = c & (0x7F >> length);
        for (size_t k = 1; k < length; k++) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return CLIENT_NAME_NOT_UTF8;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return CLIENT_NAME_NOT_UTF8;
        if (cp > 0xFF)
            return CLIENT_NAME_NOT_LATIN1;
        out += static_cast<char>(cp);
        i += length;
    }
    *latin1 = std::move(out);
    return 0;
}

std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() * 2);
    for (char ch : latin1) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

LONG CheckLookupName(std::string_view latin1)
{
    if (latin1.empty())
        return CLIENT_NAME_EMPTY;
    if (latin1.size() > kDiskNameChars)
        return CLIENT_NAME_TOO_LONG;
    if (latin1.find_first_of("/:") != std::string_view::npos)
        return CLIENT_NAME_INVALID;
    return 0;
}

bool StorableCharacter(unsigned char c)
{
    // The disk's character set holds the host's printable ASCII up to 'z'.
    // The asterisk and colon are stored but read back as the middle dot and
    // the vertical bar, the slash reads back as a backslash, and the grave
    // accent is stored as a minus.
    if (c < 0x20 || c > 0x7A)
        return false;
    return c != '*' && c != ':' && c != '/' && c != '`';
}

LONG CheckStorableName(std::string_view latin1, bool allowEmpty)
{
    if (latin1.empty())
        return allowEmpty ? 0 : CLIENT_NAME_EMPTY;
    if (LONG code = CheckLookupName(latin1))
        return code;
    for (char c : latin1)
        if (!StorableCharacter(static_cast<unsigned char>(c)))
            return CLIENT_NAME_NOT_STORABLE;
    return 0;
}

std::string UnstorableCharacter(std::string_view utf8)
{
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 1;
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80)
            while (i + length < utf8.size() && (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80)
                length++;
        std::string_view one = utf8.substr(i, length);
        std::string latin1;
        LONG code = Utf8ToLatin1(one, &latin1);
        if (code == CLIENT_NAME_NOT_UTF8)
            return "";
        if (code != 0 || !StorableCharacter(static_cast<unsigned char>(latin1[0]))) {
            if (code == 0 && c >= 0x20 && c < 0x7F)
                return "\"" + std::string(one) + "\"";
            // The code point, and the character itself where it can be shown.
            unsigned long cp = c < 0x80 ? c : c & (0x7F >> length);
            for (size_t k = 1; k < length; k++)
                cp = (cp << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
            char text[16];
            std::snprintf(text, sizeof text, "U+%04lX", cp);
            bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
            return control ? std::string(text) : std::string(text) + " \"" + std::string(one) + "\"";
        }
        i += length;
    }
    return "";
}

std::string DiskNameKey(std::string_view name)
{
    // A name of no ISO-8859-1 form is alike only to itself; the others are
    // compared as Stricmp does, up to a NUL.
    std::string latin1;
    if (Utf8ToLatin1(name, &latin1) != 0)
        return std::string(1, '!').append(name);
    std::string key(1, '=');
    for (char c : latin1) {
        if (c == '\0')
            break;
        key += static_cast<char>(ToLower(static_cast<UBYTE>(c)));
    }
    return key;
}

bool SameDiskName(std::string_view a, std::string_view b)
{
    return DiskNameKey(a) == DiskNameKey(b);
}

} // namespace tarnex
