/* The byte layout of the 1541 disk: the BAM block and its track entries, the
   file type byte, the sector chain, and the two sectors a format writes.
   Everything is bytes; the one 32-bit view (a BAM track entry) is assembled
   from its four bytes, so nothing depends on the host's byte order or on
   structure padding. Directory entries are in dir_entry.h. */
#ifndef TARNEX_DISK_FORMAT_H
#define TARNEX_DISK_FORMAT_H

#include <stddef.h>
#include <exec/types.h>
#include "constants.h"
#include "disk.h"

/* Fill byte of names and the other text fields. */
#define PETSCII_PAD 0xA0

/* The tracks whose entries stand in bam_Entries. */
#define BAM_ENTRY_TRACKS 35

/* The BAM, track 18 sector 0, as laid out on the disk. */
struct BamBlock {
    UBYTE bam_DirTrack;       /* first directory sector: written 18/1 */
    UBYTE bam_DirSector;
    UBYTE bam_Version;        /* 'A'; anything else mounts read-only */
    UBYTE bam_Fill3;
    UBYTE bam_Entries[BAM_ENTRY_TRACKS * 4]; /* one track entry per track */
    UBYTE bam_DiskName[16];   /* PETSCII, padded with 0xA0 */
    UBYTE bam_Fill160[2];     /* 0xA0, 0xA0 */
    UBYTE bam_DiskId[2];
    UBYTE bam_Fill164;        /* 0xA0 on a standard disk */
    UBYTE bam_DosType[2];     /* "2A" */
    UBYTE bam_Fill167[4];     /* 0xA0 each */
    UBYTE bam_Fill171[85];    /* 0 as formatted */
};

static_assert(sizeof(struct BamBlock) == BLOCK_SIZE, "the BAM is one sector");
static_assert(offsetof(struct BamBlock, bam_Entries) == 4, "track entries at 4");
static_assert(offsetof(struct BamBlock, bam_DiskName) == 144, "disk name at 144");
static_assert(offsetof(struct BamBlock, bam_DiskId) == 162, "disk ID at 162");
static_assert(offsetof(struct BamBlock, bam_Fill164) == 164, "ID separator at 164");
static_assert(offsetof(struct BamBlock, bam_DosType) == 165, "DOS type at 165");

#define BAM_VERSION 0x41 /* 'A' */

/* A track entry: byte 0 the free count, bytes 1-3 the free bits (set =
   free). As a big-endian word the count is bits 24-31. */
#define BAM_ENTRY_SIZE 4
#define BAM_COUNT_ONE 0x01000000UL
#define BAM_BITS_MASK 0x00FFFFFFUL

/* The areas of tracks 36-40, five entries each, in sector 18/0. */
#define BAM_SPEEDDOS_AREA 0xC0
#define BAM_DOLPHINDOS_AREA 0xAC
#define BAM_EXTENSION_FIRST_TRACK 36
#define BAM_EXTENSION_TRACKS 5

/* The BAM offset of a track's entry in a layout (BAM_PLAIN, ...); 0 for a
   track the layout keeps none for. */
ULONG BamEntryOffset(LONG layout, LONG track);

/* The layout of a BAM on a disk of `geometry`: an extension whose area is
   not all zero and sets no bit for a sector its tracks do not have,
   SpeedDOS's first; BAM_PLAIN when none qualifies. */
LONG FindBamLayout(const struct DiskGeometry *geometry, const UBYTE *bam);
/* Whether the area of extension `layout` qualifies so on its own. */
LONG BamAreaQualifies(const struct DiskGeometry *geometry, const UBYTE *bam, LONG layout);

/* A track entry as a big-endian 32-bit word. */
static inline ULONG GetEntryAt(const UBYTE *bam, ULONG offset)
{
    const UBYTE *e = bam + offset;
    return (ULONG)e[0] << 24 | (ULONG)e[1] << 16 | (ULONG)e[2] << 8 | (ULONG)e[3];
}

static inline VOID PutEntryAt(UBYTE *bam, ULONG offset, ULONG entry)
{
    UBYTE *e = bam + offset;
    e[0] = (UBYTE)(entry >> 24);
    e[1] = (UBYTE)(entry >> 16);
    e[2] = (UBYTE)(entry >> 8);
    e[3] = (UBYTE)entry;
}

/* The entry of track 1-35, which every layout keeps at bam_Entries. */
static inline ULONG GetTrackEntry(const UBYTE *bam, LONG track)
{
    return GetEntryAt(bam, BamEntryOffset(BAM_PLAIN, track));
}

static inline VOID PutTrackEntry(UBYTE *bam, LONG track, ULONG entry)
{
    PutEntryAt(bam, BamEntryOffset(BAM_PLAIN, track), entry);
}

/* The free bit of sector 0-20 in a track entry word: byte 1 holds sectors
   0-7, byte 2 sectors 8-15, byte 3 sectors 16-20, bit 0 the lowest. */
static inline ULONG SectorMask(LONG sector)
{
    if (sector < 8)
        return 0x00010000UL << sector;
    if (sector < 16)
        return 1UL << sector;
    return 1UL << (sector - 16);
}

/* The bits of a track of so many sectors (0x00FFFF1F for 21 down to
   0x00FFFF01 for 17); 0 for none. */
static inline ULONG SectorBits(LONG sectors)
{
    return sectors ? 0x00FFFF00UL | ((1UL << (sectors - 16)) - 1) : 0;
}

/* The bits of the sectors a track of the disk has; 0 for no such track. */
static inline ULONG ValidSectorMask(LONG track)
{
    return SectorBits(SectorsOnTrack(track));
}

/* Track 18 as every format and directory write-back leaves it: 17 free,
   sectors 0 (the BAM) and 1 (the first directory sector) used. */
#define TRACK18_FORMATTED_ENTRY 0x11FCFF07UL

/* The file type byte (dir_Type). */
#define TYPE_INDEX_MASK 0x0F /* index of the listing's type letters */
#define TYPE_FILE_MASK 0x07  /* DEL (0) and empty slots are no files */
#define TYPE_LOCKED 0x40
#define TYPE_CLOSED 0x80
#define TYPE_NEW_FILE 0x82   /* a closed PRG: what a created file gets */
#define TYPE_DEL 0
#define TYPE_SEQ 1
#define TYPE_PRG 2
#define TYPE_USR 3
#define TYPE_REL 4

static inline LONG IsEmptySlot(UBYTE type) { return type == 0; }
static inline LONG IsFileType(UBYTE type) { return (type & TYPE_FILE_MASK) != 0; }
static inline LONG TypeIndex(UBYTE type) { return type & TYPE_INDEX_MASK; }
/* An entry that is neither empty nor a file: a DEL entry (or a type beyond
   the format's whose low three bits are 0). Disk makers draw the listing's
   art with them; some carry data. */
static inline LONG IsDelEntry(UBYTE type) { return !IsEmptySlot(type) && !IsFileType(type); }
/* A locked file (shown as "<" in the listing) is neither deleted nor written. */
static inline LONG IsLockedType(UBYTE type) { return (type & TYPE_LOCKED) != 0; }

/* A sector of a file's chain: the link to the next sector, then 254 data
   bytes (DATA_PER_SECTOR). A link track of 0 marks the last sector, whose
   link sector byte is the number of data bytes it holds plus 1. */
#define CHAIN_LINK_TRACK 0
#define CHAIN_LINK_SECTOR 1
#define CHAIN_DATA 2
#define CHAIN_END_TRACK 0

static inline UBYTE LastSectorMark(LONG dataBytes) { return (UBYTE)(dataBytes + 1); }

/* Other tools leave 0 there in a last sector without data (REL files on
   some disks): that sector holds no data bytes, as with 1. */
static inline LONG LastSectorBytes(UBYTE mark) { return mark ? (LONG)mark - 1 : 0; }

/* A directory sector links like a chain sector; the last one the handler
   writes carries 0, 0xFF. */
#define DIR_END_SECTOR 0xFF

/* The BAM of a freshly formatted disk of the drive's disk geometry: every
   sector free but 18/0 and 18/1 (tracks 36-40 in SpeedDOS's area), the host
   name as disk name (cut to 16 characters), ID "YY", DOS type "2A". */
VOID FillBamTemplate(UBYTE *bam, const char *name);

/* The empty first directory sector: end of chain and eight empty slots. */
VOID FillEmptyDirSector(UBYTE *sector);

#endif
