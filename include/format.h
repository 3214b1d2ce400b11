/* On-disk structures: BAM operations, the directory table and name
   conversion. The byte layout itself is in disk_format.h. */
#ifndef TARNEX_FORMAT_H
#define TARNEX_FORMAT_H

#include <exec/types.h>

/* Name conversion between the disk's PETSCII fields and host strings. */
VOID PetsciiToAscii(char *destination, const UBYTE *source, LONG count);
VOID AsciiToPetscii(UBYTE *destination, const char *source, LONG width);

/* BAM operations on the cached BAM block (hs.bam). */
VOID RecountBam(VOID);
LONG AllocOnTrack(LONG track, LONG start); /* sector, or -1 for none */
UWORD AllocSector(LONG track, LONG sector); /* TrackSector, 0 when full */
VOID FreeSector(ULONG track, ULONG sector);
/* Marks a free sector used; 1 when it was free. */
LONG UseSector(ULONG track, ULONG sector);
UWORD UsedBlocks(VOID);

/* The directory table and its deferred write-back. */
LONG LoadDirectory(VOID); /* 1 on success, 0 on failure */
VOID CompactDirectory(VOID);
VOID ScheduleDirWrite(VOID);
VOID CancelDirWrite(VOID);
VOID WriteDirectory(VOID);
/* Writes a pending write-back at once and stops its countdown. */
VOID FlushDirWrite(VOID);

#endif
