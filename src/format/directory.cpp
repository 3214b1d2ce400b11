// The directory table: the whole directory of the mounted disk in memory,
// written back with the BAM one second after the last change (but no later
// than five seconds after the first change it carries), laid out on track 18
// in the 1541's own sector order.
#include <string.h>

#include <proto/exec.h>
#include <devices/timer.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

#define DIR_SECTOR_STEP 3
#define DIR_WRITE_RETRIES 10
#define DIR_WRITE_DELAY 1000000ULL   /* microseconds after the last change */
#define DIR_WRITE_LONGEST 5000000ULL /* microseconds after the first one */

static UBYTE *TableSector(LONG k)
{
    return (UBYTE *)&hs.dirTable[k * SLOTS_PER_SECTOR];
}

// Empty slots at the end are not part of the directory.
static VOID TrimDirectory(VOID)
{
    while (hs.entryCount > 0 && IsEmptySlot(hs.dirTable[hs.entryCount - 1].dir_Type))
        hs.entryCount--;
}

LONG LoadDirectory(VOID)
{
    memset(hs.dirTable, 0, sizeof hs.dirTable);
    hs.entryCount = 0;
    // At most 18 sectors: a longer chain is cut. A link back to a sector
    // already read ends the chain there, so no slot is loaded twice; the
    // next write-back lays the chain out anew.
    struct ChainWalk walk;
    LONG step = StartChain(&walk, DIR_TRACK, DIR_SECTOR);
    for (LONG k = 0; step == CHAIN_SECTOR; k++) {
        CopyMem(walk.cw_Data, TableSector(k), BLOCK_SIZE);
        hs.entryCount += SLOTS_PER_SECTOR;
        step = k + 1 < DIR_SECTORS ? NextInChain(&walk) : CHAIN_END;
    }
    if (step == CHAIN_BROKEN)
        return 0;
    TrimDirectory();
    return 1;
}

LONG FindFileEntry(LONG key)
{
    for (LONG i = 0; i < hs.entryCount; i++) {
        const struct DirEntry *entry = &hs.dirTable[i];
        if (IsFileType(entry->dir_Type) && entry->dir_FirstTrack * 256 + entry->dir_FirstSector == key)
            return i;
    }
    return -1;
}

// A new entry goes after the last one while the table has room. A full
// table takes its first empty slot, as the 1541 does, so that files made
// and deleted in turn do not fill a nearly empty disk; a DEL entry is a
// file of its own and is never taken.
LONG NewEntrySlot(VOID)
{
    if (hs.entryCount < DIR_SLOTS)
        return hs.entryCount;
    for (LONG i = 0; i < hs.entryCount; i++)
        if (IsEmptySlot(hs.dirTable[i].dir_Type))
            return i;
    return -1;
}

// A DEL entry's locks carry its slot: they move with it.
static VOID MoveEntryLocks(LONG from, LONG to)
{
    for (struct FileLock *lock = (struct FileLock *)hs.curVolume->vr_LockList; lock;
         lock = (struct FileLock *)lock->fl_Link)
        if (lock->fl_Key == (KEY_ENTRY | from))
            lock->fl_Key = KEY_ENTRY | to;
}

// Only empty slots go: DEL entries are the art of the listing, kept in
// their place among the files.
VOID CompactDirectory(VOID)
{
    LONG kept = 0;
    for (LONG i = 0; i < hs.entryCount; i++)
        if (!IsEmptySlot(hs.dirTable[i].dir_Type)) {
            if (kept != i) {
                hs.dirTable[kept] = hs.dirTable[i];
                MoveEntryLocks(i, kept);
            }
            kept++;
        }
    hs.entryCount = kept;
    memset(&hs.dirTable[kept], 0, (DIR_SLOTS - kept) * sizeof(struct DirEntry));
    for (LONG i = 0; i < kept; i++) {
        hs.dirTable[i].dir_LinkTrack = 0;
        hs.dirTable[i].dir_LinkSector = 0;
    }
}

// Stops a running countdown and takes the request back from its port, so
// that it can be sent again; a stale signal from it is dropped too.
static VOID StopTimer(VOID)
{
    struct IORequest *req = (struct IORequest *)hs.timerReq;
    if (!CheckIO(req))
        AbortIO(req);
    WaitIO(req);
    SetSignal(0, 1UL << hs.timerPort->mp_SigBit);
}

// The timer's own clock, in microseconds; the request is idle here.
static UQUAD TimerNow(VOID)
{
    hs.timerReq->tr_node.io_Command = TR_GETSYSTIME;
    DoIO((struct IORequest *)hs.timerReq);
    return (UQUAD)hs.timerReq->tr_time.tv_secs * 1000000ULL + hs.timerReq->tr_time.tv_micro;
}

VOID ScheduleDirWrite(VOID)
{
    StopTimer();
    UQUAD now = TimerNow();
    // Steady work keeps restarting the countdown: the changes it has made
    // must still reach the disk before a removal or a power cut takes them.
    if (!hs.dirWritePending)
        hs.dirWriteDue = now + DIR_WRITE_LONGEST;
    hs.dirWritePending = 1;
    UQUAD delay = DIR_WRITE_DELAY;
    if (hs.dirWriteDue < now + delay)
        delay = hs.dirWriteDue > now ? hs.dirWriteDue - now : 0;
    hs.timerReq->tr_time.tv_secs = (ULONG)(delay / 1000000ULL);
    hs.timerReq->tr_time.tv_micro = (ULONG)(delay % 1000000ULL);
    hs.timerReq->tr_node.io_Command = TR_ADDREQUEST;
    SendIO((struct IORequest *)hs.timerReq);
}

VOID CancelDirWrite(VOID)
{
    StopTimer();
    hs.dirWritePending = 0;
    hs.dirWriteRetries = 0;
}

// 1 when every sector reached the disk.
static LONG WriteDirectoryNow(VOID)
{
    hs.dirWritePending = 0;
    LONG written = 1;
    TrimDirectory();

    // Track 18 is rebuilt from scratch: BAM and first directory sector used.
    struct BamBlock *bam = (struct BamBlock *)hs.bam;
    bam->bam_DirTrack = DIR_TRACK;
    bam->bam_DirSector = DIR_SECTOR;
    PutTrackEntry(hs.bam, BAM_TRACK, TRACK18_FORMATTED_ENTRY);

    LONG sectors = hs.entryCount / SLOTS_PER_SECTOR + 1;
    if (sectors > DIR_SECTORS)
        sectors = DIR_SECTORS;
    LONG current = DIR_SECTOR;
    for (LONG k = 0; k < sectors; k++) {
        UBYTE *data = TableSector(k);
        LONG next = k < sectors - 1 ? AllocOnTrack(BAM_TRACK, current + DIR_SECTOR_STEP) : -1;
        if (next >= 0) {
            data[CHAIN_LINK_TRACK] = BAM_TRACK;
            data[CHAIN_LINK_SECTOR] = (UBYTE)next;
        } else {
            data[CHAIN_LINK_TRACK] = CHAIN_END_TRACK;
            data[CHAIN_LINK_SECTOR] = DIR_END_SECTOR;
        }
        if (!WriteTSChecked(DIR_TRACK, (ULONG)current, data))
            written = 0;
        if (next < 0)
            break;
        current = next;
    }
    if (!WriteTSChecked(BAM_TRACK, BAM_SECTOR, hs.bam))
        written = 0;
    IdleFlush();
    BuildListing(hs.curVolume);
    return written;
}

VOID WriteDirectory(VOID)
{
    if (!hs.curVolume || !hs.dirWritePending || !CheckIO((struct IORequest *)hs.timerReq))
        return;
    SetSignal(0, 1UL << hs.timerPort->mp_SigBit);
    // A sector the device refused is tried again a second later, a few
    // times: otherwise the disk keeps its old BAM and directory while the
    // cache knows better, until some other change writes them.
    if (WriteDirectoryNow())
        hs.dirWriteRetries = 0;
    else if (hs.dirWriteRetries < DIR_WRITE_RETRIES) {
        hs.dirWriteRetries++;
        ScheduleDirWrite();
    }
}

VOID FlushDirWrite(VOID)
{
    LONG pending = hs.dirWritePending;
    StopTimer();
    if (pending && hs.curVolume)
        WriteDirectoryNow();
    hs.dirWritePending = 0;
}
