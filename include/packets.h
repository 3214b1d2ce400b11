/* File-system operations: the packets. Each Action* operation runs one
   packet; res1 and res2 arrive as 0, and its contract, above it in
   src/packets/, says what its arguments hold, what it answers and what it
   changes on the disk. res2 is not cleared on success (a packet that makes
   a lock leaves ERROR_NO_FREE_STORE there): clients read it only when res1
   says the packet failed. The answers the contracts share:
   - a directory lock (CheckParentLock): 0 and the root of the mounted
     volume pass; a lock of another volume is ERROR_DEVICE_NOT_MOUNTED, a
     file's lock ERROR_OBJECT_WRONG_TYPE;
   - no volume mounted (NoVolumeError): ERROR_NOT_A_DOS_DISK with a disk in
     the drive, ERROR_NO_DISK without one;
   - the lookup (ResolveObject): ERROR_INVALID_COMPONENT_NAME for a name
     with a slash, ERROR_OBJECT_WRONG_TYPE for the empty name where the
     root is not wanted, ERROR_OBJECT_IN_USE for a lock that conflicts
     (an exclusive lock of the root among them), ERROR_OBJECT_NOT_FOUND,
     ERROR_DISK_WRITE_PROTECTED for $opt on a read-only volume,
     ERROR_NO_FREE_STORE for no memory for the lock.
   While the drive is inhibited the packet pass (ServePackets) refuses all
   but ACTION_INHIBIT, ACTION_DISK_INFO, ACTION_FORMAT, ACTION_FREE_LOCK and
   ACTION_END itself; the packets that have no operation of their own are
   answered in DispatchPacket. */
#ifndef TARNEX_PACKETS_H
#define TARNEX_PACKETS_H

#include <exec/types.h>
#include <dos/dosextens.h>
#include "open_file.h"
#include "volume_record.h"

/* Object lookup: the lock of the named object (0 on failure, the code in
   *errorOut either way) with its facts in openFile. A volume is mounted.
   lookup: LOOKUP_ROOT lets the empty name find the root; LOOKUP_DEL lets a
   name that finds no file and no virtual file find a DEL entry (lock key
   KEY_ENTRY with its slot). Opening for writing never finds one: a file
   of the name is made beside it. */
#define LOOKUP_ROOT 1
#define LOOKUP_DEL 2
BPTR ResolveObject(SIPTR *errorOut, BSTR name, LONG access, struct OpenFile *openFile, LONG lookup);
/* 1 when slot index is a file whose chain can be followed, its facts then
   written into openFile; 0 with openFile untouched. */
LONG WalkChain(LONG index, struct OpenFile *openFile);
/* 1 when slot index is a DEL entry with a name; openFile then holds its
   slot and, when its block count is not 0 and its chain can be followed,
   the chain's facts (else size 0, no chain). 0 with openFile untouched. */
LONG WalkDelEntry(LONG index, struct OpenFile *openFile);
/* The answer for a packet that needs a volume while none is mounted. */
LONG NoVolumeError(VOID);
/* Puts the object name of a BSTR (0: the empty name) into nameBuf: the text
   after the first colon, cut to 16 characters. 0, or ERROR_INVALID_COMPONENT_NAME
   for a name holding a slash, which leaves nameBuf as it was. */
LONG TakeObjectName(BSTR name);

/* The chain of a new, empty file: its one sector taken where a created
   file's first goes and written at once. 0 with it in *first, or
   ERROR_DISK_FULL, or ABORT_DISK_ERROR (the sector refused, freed again). */
LONG NewEmptyChain(UWORD *first);

/* Opening and closing. */
VOID ActionOpen(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionEnd(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

/* Reading, writing and seeking. */
VOID ActionRead(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionWrite(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSeek(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSetInterleave(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

/* Examine and information. */
VOID ActionCurrentVolume(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionLocateObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionFreeLock(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionCopyDir(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionExamineObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionExamineNext(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionDiskInfo(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionInfo(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionParent(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSameLock(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

/* Changing packets. */
VOID ActionRenameDisk(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionDeleteObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionRenameObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSetProtect(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSetComment(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionInhibit(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionFormat(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

#endif
