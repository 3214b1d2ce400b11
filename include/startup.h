/* What start-up brings into the handler's state: the startup string's
   arguments, in template order, and the built-in icon that Disk.info holds
   unless the ICON argument names a file. */
#ifndef TARNEX_STARTUP_H
#define TARNEX_STARTUP_H

#include <exec/types.h>

/* Entries of the ReadArgs result array. */
#define ARG_DEVICE 0
#define ARG_UNIT 1
#define ARG_FLAGS 2
#define ARG_NOAUTOSCAN 3
#define ARG_INTERLEAVE 4
#define ARG_ICON 5
#define ARG_TRACKS 6
#define ARG_COUNT 7

#define BUILTIN_ICON_SIZE 840
extern const UBYTE *const BuiltinIcon;

#endif
