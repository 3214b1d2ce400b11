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
/* Retires every retained volume that has no locks left (its pending closes
   go with it). */
VOID RetireIdleVolumes(VOID);

/* Open files across disk changes. */
struct OpenFile;
VOID AddOpenFile(struct OpenFile *file);
VOID RemoveOpenFile(struct OpenFile *file);
/* The mounted disk is leaving: each of its open files takes down what it
   knows of it. */
VOID NoteOpenFiles(VOID);
/* The volume was taken over: its files that recognise the disk go on, and
   the closes that wait for it are recorded. */
VOID FindOpenFiles(struct VolumeRecord *volume);
/* 0, or ERROR_DEVICE_NOT_MOUNTED when the file's own disk is not the one in
   the drive. */
LONG CheckFileVolume(const struct OpenFile *file);
/* Records a close's block count and closed bit in the file's entry; 1 when
   the directory changed and must be written. */
LONG RecordClose(const struct OpenFile *file);
/* A close while the drive is inhibited, or while another disk of the file's
   volume name is in it: what it must record waits for the file's own disk.
   0 when there is no memory for that. */
LONG DeferClose(struct OpenFile *file);
LONG HasPendingClose(const struct VolumeRecord *volume);
VOID DropPendingCloses(const struct VolumeRecord *volume);

/* Locks. Keys: 0 the root, a TrackSector a file, KEY_* a virtual file. */
BPTR MakeLock(LONG key, LONG access); /* 0 when no memory */
LONG LockAllowed(ULONG track, ULONG sector, LONG access);
VOID ReleaseLock(struct FileLock *lock);
LONG CheckParentLock(struct FileLock *lock); /* 0, 218 or 212 */
LONG CheckLockVolume(struct FileLock *lock); /* 0 or 218 */

#endif
