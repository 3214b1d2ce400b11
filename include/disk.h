/* Disk access: geometry, the block cache and transfers, the drive's state
   and motor, the read-error requester, read-ahead. */
#ifndef TARNEX_DISK_H
#define TARNEX_DISK_H

#include <exec/types.h>

/* Geometry. A TrackSector is track * 256 + sector; 0 means none. */
LONG SectorsOnTrack(LONG track);
LONG BlockOf(ULONG track, ULONG sector); /* -1 for an invalid pair */
UWORD TrackSectorOf(LONG block);         /* 0 outside 0..682 */

/* Block cache and device transfers. */
VOID TransferBlock(LONG block, LONG write);
UBYTE *GetBlock(LONG block, LONG write);
UBYTE *ReadTS(ULONG track, ULONG sector);
UBYTE *WriteTS(ULONG track, ULONG sector, const UBYTE *data);
/* WriteTS that also yields none when the device refused the write, for
   callers that must tell their client the data is not on the disk. */
UBYTE *WriteTSChecked(ULONG track, ULONG sector, const UBYTE *data);
UBYTE *GetBlockWritten(LONG block); /* GetBlock(block, 1), likewise */

/* The drive: its disk, its motor, its flush. */
/* Forgets what the cache held and learns the disk now in the drive: its
   change count and its write protection. */
VOID RefreshDiskState(VOID);
/* Asks the device (TD_CHANGESTATE): non-zero when a disk is in the drive. */
LONG DiskInDrive(VOID);
/* Asks the device (TD_CHANGENUM): non-zero when its change count differs
   from the one the cache was last refreshed for. */
LONG DiskChanged(VOID);
VOID MotorOff(VOID);
/* Once the read-ahead is done and no write-back is pending: the device
   writes out what it holds and the motor stops. */
VOID IdleFlush(VOID);

/* Read-error requester: 1 Retry, 2 Ignore, 3 Ignore All, 0 Abort All,
   -1 no requester possible. */
LONG AskReadError(LONG block);

/* Read-ahead: 0 after a step of work, non-zero when nothing is left. */
LONG ReadAheadStep(VOID);

#endif
