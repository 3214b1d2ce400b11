/* The host form of disk names, shared by the handler and its clients: the
   host character each name byte reads as, and the byte each host character
   is stored as. The characters of the names the handler has always shown
   keep their forms. Every other byte (the graphics, the control codes, the
   second codes of characters) reads as NAME_ESCAPE and its code in two
   lower-case hex digits, so that every byte but the 0xA0 that ends a name
   has a host form of its own and reads back as itself. */
#ifndef TARNEX_NAME_CHARS_H
#define TARNEX_NAME_CHARS_H

#include <exec/types.h>
#include "constants.h"

/* No name the handler has shown holds a tilde: it read as a blank. */
#define NAME_ESCAPE '~'

/* Indexed by the disk byte: its host character, or 0 for the escape. */
extern const UBYTE NameHostChar[256];
/* Indexed by the host character: the disk byte it is stored as. Where no
   byte reads as the character, the byte it has always been stored as: the
   asterisk, colon and slash as themselves, the grave accent as a minus,
   every other one as a blank. */
extern const UBYTE HostNameByte[256];

/* The byte of the two hex digits of an escape (after NAME_ESCAPE), in
   either case, or -1 when they are none or give the 0xA0 that ends a name. */
static inline LONG NameEscapeByte(const char *digits)
{
    LONG value = 0;
    for (int i = 0; i < 2; i++) {
        char c = digits[i];
        LONG d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value == 0xA0 ? -1 : value;
}

/* Writes the escape of a byte: NAME_ESCAPE_CHARS characters, no NUL. */
static inline VOID PutNameEscape(char *out, UBYTE b)
{
    static const char digits[] = "0123456789abcdef";
    out[0] = NAME_ESCAPE;
    out[1] = digits[b >> 4];
    out[2] = digits[b & 15];
}

/* The byte a name byte compares as when letter case is ignored: the small
   letter 0x41-0x5A for both forms of a capital (0x61-0x7A, 0xC1-0xDA). */
static inline UBYTE FoldNameCase(UBYTE b)
{
    return b >= 0x61 && b <= 0x7A ? (UBYTE)(b - 0x20) : b >= 0xC1 && b <= 0xDA ? (UBYTE)(b - 0x80) : b;
}

#endif
