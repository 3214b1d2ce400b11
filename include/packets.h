/* File-system operations: the packets. Each Action*
   operation runs one packet; res1 and res2 arrive as 0. */
#ifndef TARNEX_PACKETS_H
#define TARNEX_PACKETS_H

#include <exec/types.h>
#include <dos/dosextens.h>
#include "open_file.h"
#include "volume_record.h"

/* Object lookup: the lock of the named object (0 on failure, the code in
   *errorOut either way) with its facts in openFile. A volume is mounted. */
BPTR ResolveObject(SIPTR *errorOut, BSTR name, LONG access, struct OpenFile *openFile, LONG allowRoot);
/* 1 when slot index is a file whose chain can be followed, its facts then
   written into openFile; 0 with openFile untouched. */
LONG WalkChain(LONG index, struct OpenFile *openFile);
/* The answer for a packet that needs a volume while none is mounted. */
LONG NoVolumeError(VOID);
/* Puts the object name of a BSTR (0: the empty name) into nameBuf: the text
   after the first colon, cut to 16 characters. 0, or ERROR_INVALID_COMPONENT_NAME
   for a name holding a slash, which leaves nameBuf as it was. */
LONG TakeObjectName(BSTR name);

/* Opening and closing. */
VOID ActionOpen(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionEnd(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

/* Reading, writing and seeking. */
VOID ActionRead(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionWrite(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionSeek(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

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
VOID ActionInhibit(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);
VOID ActionFormat(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

#endif
