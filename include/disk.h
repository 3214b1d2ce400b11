/* Disk access: geometry, the block cache and transfers, the drive's state
   and motor, the read-error requester, read-ahead. */
#ifndef TARNEX_DISK_H
#define TARNEX_DISK_H

#include <exec/types.h>
#include "geometry.h"

/* The geometry of the disk in the drive (hs.geometry, geometry.h): its
   tracks' sectors, its blocks, and its bytes as $d64 holds them. */
LONG SectorsOnTrack(LONG track);
LONG BlockOf(ULONG track, ULONG sector);
UWORD TrackSectorOf(LONG block);
ULONG DiskSize(VOID);

/* Block cache and device transfers. A write goes through to the device at
   once and tells whether the device took it: TransferBlock answers non-zero,
   WriteTSChecked and GetBlockWritten the block's place in the cache, and
   none when the device refused it (the block is then marked failed and
   counted in softErrors, and the cache keeps the new bytes). Every caller in
   the handler looks at that answer. WriteTS and GetBlock(block, 1), the steps
   those two are made of, give the block's place whatever the device said,
   and none only for a block that does not exist. */
LONG TransferBlock(LONG block, LONG write);
UBYTE *GetBlock(LONG block, LONG write);
UBYTE *ReadTS(ULONG track, ULONG sector);
UBYTE *WriteTS(ULONG track, ULONG sector, const UBYTE *data);
UBYTE *WriteTSChecked(ULONG track, ULONG sector, const UBYTE *data);
UBYTE *GetBlockWritten(LONG block);

/* The drive: its disk, its motor, its flush. */
/* Forgets what the cache held and learns the disk now in the drive: its
   change count, its write protection and its geometry (the device's size
   of the disk when it tells one the cache can hold, else the drive's). */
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

/* Read-error requester: the gadget the user chose, numbered as the
   platform numbers them (the rightmost is 0), or REQUEST_NONE when no
   requester could be shown. */
#define REQUEST_RETRY 1
#define REQUEST_IGNORE 2
#define REQUEST_IGNORE_ALL 3
#define REQUEST_ABORT_ALL 0
#define REQUEST_NONE -1
LONG AskReadError(LONG block);

/* Read-ahead: 0 after a step of work, non-zero when nothing is left. */
LONG ReadAheadStep(VOID);

#endif
