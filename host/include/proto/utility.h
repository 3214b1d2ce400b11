/* utility.library, version 37. */
#ifndef PROTO_UTILITY_H
#define PROTO_UTILITY_H

#include <utility/utility.h>

extern struct Library *UtilityBase;

/* Case-insensitive comparison in ISO-8859-1: <0, 0 or >0. */
LONG Stricmp(CONST_STRPTR string1, CONST_STRPTR string2);
/* Compares at most length characters; strings that match that far count as equal, so "DF0" equals
   "df0:" at length 3. */
LONG Strnicmp(CONST_STRPTR string1, CONST_STRPTR string2, LONG length);
UBYTE ToUpper(ULONG character);
UBYTE ToLower(ULONG character);

#endif
