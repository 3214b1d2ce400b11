/* On-disk structures: BAM operations, the directory table, name conversion
   and the $ listing made from them. The byte layout itself is in disk_format.h. */
#ifndef TARNEX_FORMAT_H
#define TARNEX_FORMAT_H

#include <exec/types.h>
#include "constants.h"

/* Name conversion between the disk's PETSCII fields and host strings
   (name_chars.h). The destination of PetsciiToAscii holds
   NAME_ESCAPE_CHARS * count + 1 bytes. */
VOID PetsciiToAscii(char *destination, const UBYTE *source, LONG count);
VOID AsciiToPetscii(UBYTE *destination, const char *source, LONG width);
/* The bytes of the first `characters` characters of a host name, an
   escape counting as one character. */
LONG HostNameBytes(const char *name, LONG characters);
/* 1 when two host names stand for the same disk name; with anyCase, also
   when they differ only in the case of letters, either form of a capital
   counting as that capital. */
LONG SameHostName(const char *a, const char *b, LONG anyCase);

/* BAM operations on the cached BAM block (hs.bam). */
VOID RecountBam(VOID);
LONG AllocOnTrack(LONG track, LONG start); /* sector, or -1 for none */
UWORD AllocSector(LONG track, LONG sector); /* TrackSector, 0 when full */
/* AllocSector with a step of its own instead of the handler's interleave. */
UWORD AllocSectorStep(LONG track, LONG sector, LONG interleave);
VOID FreeSector(ULONG track, ULONG sector);
/* Marks a free sector used; 1 when it was free. */
LONG UseSector(ULONG track, ULONG sector);
UWORD UsedBlocks(VOID);

/* Following a sector chain (a file's or the directory's). A walk stands on
   one sector at a time; it never enters a sector twice, so a chain that runs
   in a circle ends where it comes back. */
struct ChainWalk {
    UBYTE *cw_Data;   /* the current sector's bytes in the cache */
    UBYTE cw_Track;   /* the current sector */
    UBYTE cw_Sector;
    UWORD cw_Count;   /* sectors of the chain before the current one */
    UBYTE cw_Seen[(MAX_BLOCKS + 7) / 8]; /* the blocks walked so far */
};

/* The outcomes of a step. On anything but CHAIN_SECTOR the walk stays on
   the sector it stood on. */
#define CHAIN_SECTOR 1  /* on the next sector of the chain */
#define CHAIN_END 0     /* the current sector is the last (link track 0) */
#define CHAIN_BROKEN -1 /* a link off the disk, or a sector that cannot be read */
#define CHAIN_LOOP -2   /* the link leads back to a sector already walked */

/* Stands the walk on the chain's first sector: CHAIN_SECTOR or CHAIN_BROKEN. */
LONG StartChain(struct ChainWalk *walk, ULONG track, ULONG sector);
/* Moves along the current sector's link. */
LONG NextInChain(struct ChainWalk *walk);
/* The one link of a chain sector, for transfers that move along a chain a
   packet at a time: CHAIN_SECTOR with the sector it names in *track and
   *sector, CHAIN_END, or CHAIN_BROKEN for a link off the disk (then
   *track and *sector are left as they were). */
LONG FollowLink(const UBYTE *data, UBYTE *track, UBYTE *sector);

/* The directory table and its deferred write-back. */
LONG LoadDirectory(VOID); /* 1 on success, 0 on failure */
/* The slot of the first file entry whose first sector is key (a
   TrackSector), or -1. */
LONG FindFileEntry(LONG key);
/* The slot a new entry takes (entryCount when it goes at the end), or -1
   when the directory has none. */
LONG NewEntrySlot(VOID);
/* Drops the empty slots; files and DEL entries keep their order. */
VOID CompactDirectory(VOID);
VOID ScheduleDirWrite(VOID);
VOID CancelDirWrite(VOID);
VOID WriteDirectory(VOID);
/* Writes a pending write-back at once and stops its countdown. */
VOID FlushDirWrite(VOID);

/* A type byte as the listing names it: its three letters, after a '*' when
   the entry was never closed; text has room for 5 characters. */
VOID TypeName(UBYTE type, char *text);
/* The type (TYPE_DEL to TYPE_REL) of a name of three letters in any case,
   or -1. */
LONG TypeOfName(const char *name);

/* Makes the $ text of the volume from the directory table and the BAM. */
struct VolumeRecord;
VOID BuildListing(struct VolumeRecord *volume);

#endif
