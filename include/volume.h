/* Volumes and locks: mounting, dismounting, volume records and locks. */
#ifndef TARNEX_VOLUME_H
#define TARNEX_VOLUME_H

#include <exec/types.h>
#include <dos/dosextens.h>
#include "volume_record.h"

VOID MountVolume(VOID);
VOID DismountVolume(VOID);
/* One disk-inserted (non-zero) or disk-removed (0) input event. */
VOID PostDiskEvent(LONG inserted);
/* Takes a retained volume whose last lock is gone out of the DOS list and
   frees its record and node, unless packets served while it waited for the
   DOS list lock mounted it again. */
VOID RetireVolume(struct VolumeRecord *volume);

/* Locks. Keys: 0 the root, a TrackSector a file, KEY_* a virtual file. */
BPTR MakeLock(LONG key, LONG access); /* 0 when no memory */
LONG LockAllowed(ULONG track, ULONG sector, LONG access);
VOID ReleaseLock(struct FileLock *lock);
LONG CheckParentLock(struct FileLock *lock); /* 0, 218 or 212 */
LONG CheckLockVolume(struct FileLock *lock); /* 0 or 218 */

#endif
