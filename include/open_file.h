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
};

#endif
