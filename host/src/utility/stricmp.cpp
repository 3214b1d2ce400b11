// Case in ISO-8859-1: a-z and 0xE0-0xFE (but 0xF7, the division sign) have
// capitals 0x20 below them; 0xDF and 0xFF have none in the set.
#include <proto/utility.h>

namespace {

bool IsLowerLetter(UBYTE c)
{
    return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}

bool IsUpperLetter(UBYTE c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

} // namespace

UBYTE ToUpper(ULONG character)
{
    auto c = static_cast<UBYTE>(character);
    return IsLowerLetter(c) ? static_cast<UBYTE>(c - 0x20) : c;
}

UBYTE ToLower(ULONG character)
{
    auto c = static_cast<UBYTE>(character);
    return IsUpperLetter(c) ? static_cast<UBYTE>(c + 0x20) : c;
}

// The lower-case forms are compared as unsigned bytes.
LONG Strnicmp(CONST_STRPTR string1, CONST_STRPTR string2, LONG length)
{
    for (LONG i = 0; i < length; i++) {
        LONG a = ToLower(static_cast<UBYTE>(string1[i]));
        LONG b = ToLower(static_cast<UBYTE>(string2[i]));
        if (a != b)
            return a - b;
        if (a == 0)
            break;
    }
    return 0;
}

LONG Stricmp(CONST_STRPTR string1, CONST_STRPTR string2)
{
    return Strnicmp(string1, string2, 0x7FFFFFFF);
}
