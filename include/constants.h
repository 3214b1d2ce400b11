/* Fixed sizes of the 1541 format and of the handler's own tables. */
#ifndef TARNEX_CONSTANTS_H
#define TARNEX_CONSTANTS_H

/* The sizes of a disk (tracks, blocks) are its geometry's (disk.h); the
   handler's tables are made for the largest geometry it knows. */
#define MAX_BLOCKS 768
#define BLOCK_SIZE 256
#define DATA_PER_SECTOR 254 /* a file sector after its link */

#define BAM_TRACK 18
#define BAM_SECTOR 0
#define BAM_BLOCK 357
#define DIR_TRACK 18
#define DIR_SECTOR 1

/* BAM layouts: the entries of tracks 1-35 stand at bam_Entries; a 40-track
   disk keeps those of tracks 36-40 in the area of one extension, or none. */
#define BAM_PLAIN 0
#define BAM_SPEEDDOS 1
#define BAM_DOLPHINDOS 2

#define DIR_SLOTS 144     /* 18 directory sectors of 8 entries */
#define DIR_SECTORS 18
#define SLOTS_PER_SECTOR 8

#define NAME_CHARS 16     /* names on the disk and in lookups */
/* A name byte's host form is one character or an escape of three
   (name_chars.h); a host name is cut after NAME_CHARS of them. */
#define NAME_ESCAPE_CHARS 3
#define HOST_NAME_CHARS (NAME_ESCAPE_CHARS * NAME_CHARS) /* without its NUL */
/* Room for the $ text of 144 entries of the longest host names: the volume's
   line, 61 bytes for each entry, the free blocks' line. */
#define LISTING_SIZE 8896

/* Block states of the cache. */
#define BLOCK_UNREAD 0
#define BLOCK_VALID 1
#define BLOCK_FAILED 0xFF
#define BLOCK_ABORTED 0xFE /* reads failed and were given up: its bytes are no data */
#define BLOCK_SKIPPED 0xFD /* the read-ahead's one try failed: read it when needed */

/* Object keys of locks: 0 the root, a TrackSector a file, else virtual. */
#define KEY_ROOT 0x00000
#define KEY_LISTING 0x10000
#define KEY_IMAGE 0x20000
#define KEY_OPTIMIZE 0x30000
#define KEY_ICON 0x40000
#define KEY_ENTRY 0x50000 /* with the slot in the low byte: a DEL entry */
#define KEY_SLOT_MASK 0xFF
#define KEY_CLASS_MASK 0xF0000

/* Marks an OpenFile of a virtual file. */
#define DIR_INDEX_VIRTUAL 0xFF

/* The disk type reported while the drive is inhibited. */
#define ID_BUSY_DISK 0x42555359L /* 'BUSY' */

#endif
