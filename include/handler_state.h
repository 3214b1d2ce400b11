/* The handler's module-level state. Values at load are the initialisers. */
#ifndef TARNEX_HANDLER_STATE_H
#define TARNEX_HANDLER_STATE_H

#include <exec/exec.h>
#include <dos/dosextens.h>
#include <dos/filehandler.h>
#include <dos/rdargs.h>
#include <devices/trackdisk.h>
#include <devices/timer.h>
#include "constants.h"
#include "geometry.h"
#include "dir_entry.h"
#include "startup.h"
#include "volume_record.h"

struct OpenFile;
struct PendingClose;

struct HandlerState {
    /* Start-up and configuration */
    struct Process *selfProcess = NULL;
    struct MsgPort *handlerPort = NULL;
    struct DeviceNode *deviceNode = NULL;
    IPTR startupArgs[ARG_COUNT] = {};
    struct RDArgs *rdArgs = NULL; /* owns the strings of startupArgs */
    struct FileSysStartupMsg *fssm = NULL;
    UWORD autoScan = 1;
    UBYTE interleave = 6;
    /* TRACKS: the largest disk the drive takes, what the DosEnvec and the
       cache are made for */
    const struct DiskGeometry *driveGeometry = &Geometry1541;
    const UBYTE *iconData = BuiltinIcon;
    ULONG iconSize = BUILTIN_ICON_SIZE;
    struct MsgPort *diskPort = NULL;
    struct IOExtTD *diskReq = NULL;
    LONG deviceOpen = 0;
    struct MsgPort *timerPort = NULL;
    struct timerequest *timerReq = NULL;
    LONG timerOpen = 0;
    BYTE changeSigBit = -1;
    struct IOExtTD changeReq = {};
    struct Interrupt changeInt = {};

    /* Event loop and dispatch */
    LONG inhibited = 0;
    struct MsgPort *requesterPort = NULL;
    ULONG packetMask = 0;
    ULONG timerMask = 0;
    ULONG changeMask = 0;
    ULONG waitMask = 0;
    /* The packet pass (ServePackets), which AcquireDosList runs while it
       waits: the one call from a lower layer up into the handler. Set in
       state.cpp, whose layer may name it. */
    VOID (*servePackets)(VOID) = NULL;

    /* Block cache and transfers */
    UBYTE *cache = NULL;
    UBYTE blockState[MAX_BLOCKS] = {};
    const struct DiskGeometry *geometry = &Geometry1541; /* the disk's */
    ULONG changeCount = 0;
    ULONG protectStatus = 0;
    ULONG softErrors = 0;

    /* Read-error requester */
    UWORD ignoreAll = 0;
    UWORD abortAll = 0;

    /* Read-ahead */
    LONG scanPos = BAM_BLOCK;
    LONG scanDone = 0;

    /* BAM: the cached block of track 18 sector 0 */
    UBYTE *bam = NULL;
    LONG bamLayout = BAM_PLAIN; /* where its entries of tracks past 35 stand */

    /* Directory table */
    struct DirEntry dirTable[DIR_SLOTS] = {};
    LONG entryCount = 0;
    LONG dirWritePending = 0; /* changes wait for the write-back */
    LONG dirWriteRetries = 0; /* write-backs the device refused in a row */
    UQUAD dirWriteDue = 0;    /* timer time by which pending changes are written */

    /* Volumes */
    struct VolumeRecord *curVolume = NULL;
    struct DosList *curDosList = NULL;
    LONG diskPresent = 0;
    LONG readOnly = 0;
    struct MinList volumeList = {};
    struct OpenFile *openFiles = NULL;         /* every open file, newest first */
    struct PendingClose *pendingCloses = NULL; /* closes waiting for their disk */

    /* Object lookup */
    char nameBuf[HOST_NAME_CHARS + 1] = {};
};

extern struct HandlerState hs;

#endif
