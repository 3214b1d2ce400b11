/* The state of one open file, hung on the client's FileHandle. */
#ifndef TARNEX_OPEN_FILE_H
#define TARNEX_OPEN_FILE_H

#include <exec/types.h>
#include <dos/dos.h>

struct OpenFile {
    BPTR of_Lock;
    ULONG of_Size;
    ULONG of_StartSize;
    ULONG of_Pos;
    UBYTE of_CurTrack;
    UBYTE of_CurSector;
    UBYTE of_CurOffset; /* data bytes of the current sector before of_Pos */
    UBYTE of_FirstTrack;
    UBYTE of_FirstSector;
    UBYTE of_DirIndex;  /* DIR_INDEX_VIRTUAL for a virtual file */
    UWORD of_Blocks;
    UBYTE of_ChainChanged; /* a sector was allocated or freed since the open */
    UBYTE of_Interleave;   /* the step to a new sector; 0 the handler's own */
    /* What the file knew of its disk when the disk last left the drive: a
       disk of the same name goes on with the file only when it matches. */
    UBYTE of_Away;         /* FILE_HERE, FILE_AWAY or FILE_LOST */
    UBYTE of_HadEntry;     /* an entry named of_EntryName began at the first sector */
    UBYTE of_DiskId[2];    /* BAM bytes 162-163 */
    UBYTE of_EntryName[16];
    ULONG of_ChainSum;     /* the chain from the first sector to the current one;
                              the BAM block for the image */
    struct OpenFile *of_Next; /* the handler's open files (hs.openFiles) */
};

#define FILE_HERE 0 /* on the disk in the drive */
#define FILE_AWAY 1 /* its disk left; goes on when a disk matches what it knew */
#define FILE_LOST 2 /* its disk left unrecognisable: the file never goes on */

/* A close served while the drive was inhibited, whose block count and closed
   bit wait for the file's own disk to be mounted again. */
struct PendingClose {
    struct PendingClose *pc_Next;
    struct VolumeRecord *pc_Volume;
    struct OpenFile pc_File; /* as it was closed; pc_File.of_Lock is gone */
};

#endif
