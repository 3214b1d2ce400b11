/* Volumes and locks: the DOS list lock, mounting, dismounting, volume
   records and locks.

   Within the folder calls run one way, from the volume's life down to its
   parts: mount.cpp (mounting, dismounting, retiring a volume, and releasing
   a lock, since the last one may retire its volume) calls open_files.cpp,
   locks.cpp and doslist.cpp; open_files.cpp (open files across disk
   changes) calls locks.cpp; locks.cpp (making and checking locks) and
   doslist.cpp (the DOS list lock) call nothing else of the folder, though
   the packets doslist.cpp serves while it waits may reach all of it. */
#ifndef TARNEX_VOLUME_H
#define TARNEX_VOLUME_H

#include <exec/types.h>
#include <dos/dosextens.h>
#include "volume_record.h"

/* Takes the DOS list lock for changing volumes (LDF_VOLUMES | LDF_WRITE).
   It never blocks: while another task holds the lock, every packet queued
   on the handler's port is served in full between attempts, because that
   task may be a client waiting for one of them. So any packet can be
   answered in the middle of the caller: one that mounts, dismounts, retires
   or relabels a volume, inhibits the drive, or takes the DOS list itself
   (a nested wait, which is fine: the lock is not ours yet). Once it returns,
   whatever the caller read from the handler's state before the call may be
   stale: the mounted volume (curVolume, curDosList), the BAM and the
   directory table (changed by packets, or re-read by a new mount), the
   volumes in volumeList with their locks and dol_Task, readOnly, inhibited,
   the open files. A caller looks at what it needs again with the lock held,
   decides from that, and lets go with UnLockDosList(LDF_VOLUMES |
   LDF_WRITE). */
VOID AcquireDosList(VOID);

VOID MountVolume(VOID);
VOID DismountVolume(VOID);
/* One disk-inserted (non-zero) or disk-removed (0) input event. */
VOID PostDiskEvent(LONG inserted);
/* Takes a retained volume whose last lock is gone out of the DOS list and
   frees its record and node, unless it is no longer such a volume once the
   DOS list lock is taken (AcquireDosList). */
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
/* Puts the length the file's chain has now into the file's entry, at every
   change of the chain and not only at the close: a close may wait for a
   disk that comes back under another name, or never, and meanwhile the disk
   must not hold a count its chain disagrees with. The slot, or -1. */
LONG RecordBlocks(const struct OpenFile *file);
/* Records a close's block count and closed bit in the file's entry; 1 when
   the directory changed and must be written. */
LONG RecordClose(const struct OpenFile *file);
/* A close while the drive is inhibited, or while another disk of the file's
   volume name is in it: what it must record waits for the file's own disk.
   0 when there is no memory for that. */
LONG DeferClose(struct OpenFile *file);
LONG HasPendingClose(const struct VolumeRecord *volume);
VOID DropPendingCloses(const struct VolumeRecord *volume);

/* Locks. Keys: 0 the root, a TrackSector a file, KEY_ENTRY with its slot a
   DEL entry, another KEY_* a virtual file. */
BPTR MakeLock(LONG key, LONG access); /* 0 when no memory */
LONG LockAllowed(LONG key, LONG access);
/* Unchains and frees the lock; a retained volume whose last lock it was is
   retired (RetireVolume). */
VOID ReleaseLock(struct FileLock *lock);
LONG CheckParentLock(struct FileLock *lock); /* 0, 218 or 212 */
LONG CheckLockVolume(struct FileLock *lock); /* 0 or 218 */

#endif
