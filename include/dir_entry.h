/* A 32-byte directory entry as it lies on the disk: all bytes, so its layout
   is the same on every host. */
#ifndef TARNEX_DIR_ENTRY_H
#define TARNEX_DIR_ENTRY_H

#include <exec/types.h>

struct DirEntry {
    UBYTE dir_LinkTrack;  /* slot 0 of a sector: next directory sector */
    UBYTE dir_LinkSector;
    UBYTE dir_Type;       /* file type byte; 0 an empty slot */
    UBYTE dir_FirstTrack;
    UBYTE dir_FirstSector;
    UBYTE dir_Name[16];   /* PETSCII, padded with 0xA0 */
    UBYTE dir_Reserved[9];
    UBYTE dir_BlocksLo;
    UBYTE dir_BlocksHi;
};

static_assert(sizeof(struct DirEntry) == 32, "a directory entry is 32 bytes");

#endif
