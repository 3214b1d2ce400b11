/*
 * Describes a mount entry's device to its handler: the startup message names the exec device, its
 * unit and open flags, and points to the geometry table.
 */
#ifndef DOS_FILEHANDLER_H
#define DOS_FILEHANDLER_H

#include <exec/types.h>
#include <dos/dos.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* The geometry table of a mount entry: 20 longwords. */
struct DosEnvec {
    ULONG de_TableSize;
    /* Counted in longwords, not bytes, so a 256-byte block is stored as 64. */
    ULONG de_SizeBlock;
    ULONG de_SecOrg;
    ULONG de_Surfaces;
    ULONG de_SectorPerBlock;
    ULONG de_BlocksPerTrack;
    ULONG de_Reserved;
    ULONG de_PreAlloc;
    ULONG de_Interleave;
    ULONG de_LowCyl;
    /* Inclusive: cylinders 2 to 79 make 78. */
    ULONG de_HighCyl;
    ULONG de_NumBuffers;
    ULONG de_BufMemType;
    ULONG de_MaxTransfer;
    ULONG de_Mask;
    LONG de_BootPri;
    ULONG de_DosType;
    ULONG de_Baud;
    ULONG de_Control;
    ULONG de_BootBlocks;
};

struct FileSysStartupMsg {
    ULONG fssm_Unit;
    BSTR fssm_Device;
    BPTR fssm_Environ;
    ULONG fssm_Flags;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
