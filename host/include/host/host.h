/* The host's own control interface: what a test or a tool does around the
   platform (moves the clock, inserts disks, injects faults, reads logs). The
   handler never includes this. */
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include <exec/exec.h>
#include <dos/dosextens.h>
#include <devices/inputevent.h>

/* ---- Clock (timer.device runs on it) ----------------------------------
   The clock is manual by default: time moves only by HostClockAdvance, and
   a timer request completes as soon as the clock reaches its due time. Tools
   switch it to real time. Time is counted in microseconds from 0. */
VOID HostClockSetRealTime(BOOL realTime);
UQUAD HostClockNow(VOID);
VOID HostClockAdvance(ULONG secs, ULONG micros);
/* Number of timer requests waiting for their time. */
ULONG HostTimerPending(VOID);

/* ---- Tasks --------------------------------------------------------------
   Every host thread is a task: created by HostStartTask/HostStartHandler,
   or adopted as a process (NT_PROCESS, pr_WindowPtr 0) on its first
   FindTask(NULL). */
struct Task *HostStartTask(CONST_STRPTR name, BOOL process, VOID (*entry)(APTR), APTR data);
/* From now on the tasks that the calling thread starts run on it, as exec
   runs the tasks of one processor: each keeps the thread until it waits
   (Wait, or the two calls below), then the next one ready runs; a signal
   from another thread makes its task ready and wakes the thread if it
   sleeps. The calling thread must outlive them. */
VOID HostUseOneThread(VOID);
/* Blocks until the task sits in Wait() with none of the awaited signals
   pending (TRUE), or has ended (FALSE). */
BOOL HostWaitQuiescent(struct Task *task);
/* Blocks until the task's entry has returned. */
VOID HostWaitEnded(struct Task *task);
BOOL HostTaskEnded(struct Task *task);
/* How many Signal() calls so far carried the signal bit to the task. */
ULONG HostSignalCount(struct Task *task, LONG bit);

/* ---- Memory ---------------------------------------------------------------
   Every AllocMem/AllocVec block is counted, with the task that made it.
   Blocks allocated without MEMF_CLEAR are filled with HOST_MEM_JUNK,
   unless a program turns the fill off: it makes a read of memory never
   written show the same in every run, which a test needs and a tool does
   not, and it touches every page of a large block at once. */
#define HOST_MEM_JUNK 0xA5
VOID HostMemFillJunk(BOOL fill);
struct HostMemStats {
    ULONG hms_LiveBlocks;
    UQUAD hms_LiveBytes;
    ULONG hms_Allocations; /* successful allocations so far */
    ULONG hms_Failures;    /* allocations refused so far */
};
/* task NULL: all tasks together. */
VOID HostMemGetStats(struct Task *task, struct HostMemStats *stats);

/* Fault scopes: which tasks an injected fault applies to. */
#define HOST_SCOPE_ANY 0     /* every task */
#define HOST_SCOPE_HANDLERS 1 /* processes started by HostStartHandler */
/* Refuse allocations: after `skip` matching allocations succeed, the next
   `count` (-1: all) fail. size 0 matches any size. Rules add up. */
VOID HostFailAlloc(ULONG scope, ULONG size, LONG skip, LONG count);
/* Same for AllocSignal (and so for CreateMsgPort, which needs a signal). */
VOID HostFailSignal(ULONG scope, LONG skip, LONG count);
/* How many AllocSignal calls the task has made so far, refused ones too. */
ULONG HostSignalAllocations(struct Task *task);
/* Removes every fault rule of memory and signals. */
VOID HostClearFaults(VOID);

/* ---- Libraries ---------------------------------------------------------
   dos.library, utility.library and intuition.library exist with version 50.
   Version 0 makes a library missing; any other value sets its version. */
VOID HostSetLibraryVersion(CONST_STRPTR name, UWORD version);
UWORD HostLibraryOpenCount(CONST_STRPTR name);

/* ---- Devices ------------------------------------------------------------ */
/* A missing device fails every OpenDevice with IOERR_OPENFAIL. */
VOID HostSetDeviceMissing(CONST_STRPTR name, BOOL missing);
ULONG HostDeviceOpenCount(CONST_STRPTR name);

/* ---- The disk device -------------------------------------------------------
   A trackdisk-style device of blocks of 256 bytes per unit, as many as the
   disk in it has (TD_GETGEOMETRY tells them). A disk is a .d64 image of 35
   tracks (683 blocks: 174848 bytes) or 40 (768: 196608 bytes), each
   optionally followed by one error code per block (175531 and 197376
   bytes; 0 and 1 mean no error, any other code makes reads of that block
   fail). */
#define HOST_D64_SIZE 174848UL
#define HOST_D64_ERR_SIZE 175531UL
#define HOST_D64_BLOCKS 683UL
#define HOST_D64_40_SIZE 196608UL
#define HOST_D64_40_ERR_SIZE 197376UL
#define HOST_D64_40_BLOCKS 768UL
#define HOST_DISK_MAX_BLOCKS HOST_D64_40_BLOCKS

struct HostDiskUnit;
/* Creates the device `name` on first use and the unit on it. */
struct HostDiskUnit *HostDiskAddUnit(CONST_STRPTR deviceName, ULONG unit);
struct HostDiskUnit *HostDiskFindUnit(CONST_STRPTR deviceName, ULONG unit);
/* Insert a disk held in memory (a copy of `size` bytes) or backed by a host
   file. FALSE for a size that is neither image size, an unreadable file, or
   a drive that is full. A file that cannot be written, or whose folder
   cannot take a new file, is inserted write-protected.
   A backing file is read once; the drive holds what is written and commits
   it to the file at ETD_UPDATE/CMD_UPDATE, at HostDiskCommit and when the
   disk is removed: the whole disk into a temporary file beside it, synced,
   renamed over it (owner and mode kept), the folder synced. Between commits
   the file stays as the last one left it. */
BOOL HostDiskInsert(struct HostDiskUnit *unit, const UBYTE *image, ULONG size, BOOL writeProtected);
/* As HostDiskInsert, with the bytes put straight into the drive's storage
   instead of copied there: `fill` is given the drive's buffer for each part
   of the image in turn (the blocks at offset 0, then the error table if
   `size` has one) and returns FALSE when it cannot give them all, when
   nothing is inserted. The buffer holds no particular bytes before. */
typedef BOOL (*HostDiskFill)(UBYTE *buffer, ULONG offset, ULONG length, APTR user);
BOOL HostDiskInsertFilled(struct HostDiskUnit *unit, ULONG size, BOOL writeProtected, HostDiskFill fill, APTR user);
/* As HostDiskInsertFilled, but the blocks are filled a chunk of 16 KB at
   a time (the last one shorter), the first time anything uses a block of
   the chunk: a disk that is only read in part costs only that part. The
   error table is filled at once. `fill` and `user` stay in use while the
   disk is in the drive and are never called once it has left; a call
   comes with the drive locked, on whichever thread uses it. A chunk that
   cannot be filled fails what needed it (a transfer with
   TDERR_NotSpecified, the calls below with FALSE) and is tried again at
   its next use. */
BOOL HostDiskInsertLazy(struct HostDiskUnit *unit, ULONG size, BOOL writeProtected, HostDiskFill fill, APTR user);
BOOL HostDiskInsertFile(struct HostDiskUnit *unit, CONST_STRPTR path, BOOL writeProtected);
/* Insert, remove and write-protect each bump the change count and run the
   installed change interrupts, on the calling thread. */
VOID HostDiskRemove(struct HostDiskUnit *unit);
/* Commits what a file-backed disk holds now; TRUE when nothing was held, the
   disk is in memory, or the file took it all. On FALSE errno says why, and
   what the failed commit held stays held for the next one. */
BOOL HostDiskCommit(struct HostDiskUnit *unit);
VOID HostDiskSetProtected(struct HostDiskUnit *unit, BOOL writeProtected);
BOOL HostDiskPresent(struct HostDiskUnit *unit);
/* The bytes of the disk in the drive, its error table not counted; 0
   without a disk. */
ULONG HostDiskSize(struct HostDiskUnit *unit);
ULONG HostDiskChangeCount(struct HostDiskUnit *unit);
BOOL HostDiskMotorOn(struct HostDiskUnit *unit);
ULONG HostDiskChangeIntCount(struct HostDiskUnit *unit);
ULONG HostDiskOpenFlags(struct HostDiskUnit *unit); /* flags of the last OpenDevice */
/* Copies bytes of the disk in the drive; FALSE without a disk (or where a
   lazy fill fails, as for the two calls after it). */
BOOL HostDiskReadImage(struct HostDiskUnit *unit, ULONG offset, UBYTE *buffer, ULONG length);
/* Lends the disk in the drive to `use`, with the drive locked: its blocks,
   and its error table when it came with one (else NULL and 0), a block
   written successfully good in it. FALSE without a disk, else what `use`
   returns. */
typedef BOOL (*HostDiskUse)(const UBYTE *blocks, ULONG size, const UBYTE *table, ULONG tableSize, APTR user);
BOOL HostDiskUseImage(struct HostDiskUnit *unit, HostDiskUse use, APTR user);
/* Whether the disk in the drive is no longer the disk that went in: a block,
   or a code of the error table it came with, differs from what it held
   then, however often it was written meanwhile. FALSE without a disk. */
BOOL HostDiskChanged(struct HostDiskUnit *unit);
/* Changes bytes of the disk behind the handler's back (no change count);
   FALSE without a disk, or for a file that cannot be written. */
BOOL HostDiskWriteImage(struct HostDiskUnit *unit, ULONG offset, const UBYTE *buffer, ULONG length);
/* Sets the error code of one block (images with an error table). */
VOID HostDiskSetErrorCode(struct HostDiskUnit *unit, ULONG block, UBYTE code);

#define HOST_FAULT_READ 1
#define HOST_FAULT_WRITE 2
#define HOST_FAULT_ALWAYS (-1)
/* The next `times` reads (or writes) of the block fail (HOST_FAULT_ALWAYS:
   all of them; 0 clears the fault). */
VOID HostDiskFailBlock(struct HostDiskUnit *unit, ULONG block, ULONG which, LONG times);
/* Whatever the block: after `skip` more reads (or writes) of the unit have
   reached the disk, the next `count` fail (HOST_FAULT_ALWAYS: all of them;
   0 clears the rule). One command counts once, however many blocks it
   moves; a command refused before it reaches the disk (no disk, another
   disk, write protection, a bad length) does not count. */
VOID HostDiskFailTransfer(struct HostDiskUnit *unit, ULONG which, LONG skip, LONG count);

/* The log of every command the unit received, in order. */
struct HostDiskCommand {
    UWORD hdc_Command;
    UBYTE hdc_Flags;
    BYTE hdc_Error;
    ULONG hdc_Offset;
    ULONG hdc_Length;
    ULONG hdc_Count; /* iotd_Count of extended commands */
    ULONG hdc_Actual;
};
ULONG HostDiskLogSize(struct HostDiskUnit *unit);
/* The log grows with every command: a program that runs for long switches
   it off (it is on for every new unit). The write tally below is kept
   either way. */
VOID HostDiskSetLogging(struct HostDiskUnit *unit, BOOL logging);
/* Every write the unit received since it was made: how many the device
   refused, and for each block whether a write of it ever succeeded. */
struct HostDiskWriteTally {
    ULONG hdw_Failed;
    UBYTE hdw_Written[HOST_DISK_MAX_BLOCKS]; /* 1: written successfully */
};
VOID HostDiskGetWriteTally(struct HostDiskUnit *unit, struct HostDiskWriteTally *tally);
BOOL HostDiskLogEntry(struct HostDiskUnit *unit, ULONG index, struct HostDiskCommand *entry);
VOID HostDiskLogClear(struct HostDiskUnit *unit);

/* ---- input.device --------------------------------------------------------- */
struct HostInputRecord {
    UBYTE hir_Class;
    UBYTE hir_SubClass;
    UWORD hir_Code;
    UWORD hir_Qualifier;
};
ULONG HostInputLogSize(VOID);
BOOL HostInputLogEntry(ULONG index, struct HostInputRecord *entry);
VOID HostInputLogClear(VOID);
/* Called on the writer's thread for every event written (tools report disk
   insertion and removal with it). NULL removes the hook. */
typedef VOID (*HostInputHook)(const struct HostInputRecord *event, APTR user);
VOID HostSetInputHook(HostInputHook hook, APTR user);

/* ---- Requesters (intuition.library EasyRequestArgs) -----------------------
   Every requester is formatted as the platform does and logged. Its answer
   comes from the hook if one is set, else from the scripted answers in
   order, else it is 0 (the rightmost gadget). */
#define HOST_REQ_TEXT 512
#define HOST_REQ_GADGETS 8
struct HostRequest {
    char hr_Title[HOST_REQ_TEXT];
    char hr_Text[HOST_REQ_TEXT];
    ULONG hr_NumGadgets;
    char hr_Gadgets[HOST_REQ_GADGETS][64];
    struct Task *hr_Task; /* the task that asked */
    LONG hr_Answer;
};
typedef LONG (*HostRequesterHook)(const struct HostRequest *request, APTR user);
VOID HostSetRequesterHook(HostRequesterHook hook, APTR user);
VOID HostScriptRequester(LONG answer);
ULONG HostRequestCount(VOID);
BOOL HostRequestAt(ULONG index, struct HostRequest *request);
VOID HostRequestsClear(VOID);

/* ---- The DOS list ------------------------------------------------------------ */
/* The next `count` AddDosEntry calls fail (-1: all; 0 ends it). */
VOID HostFailAddDosEntry(LONG count);
/* Whether the node is in the DOS list now. */
BOOL HostDosListContains(struct DosList *node);

#endif
