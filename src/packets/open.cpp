// Opening files for reading, update and output (creating a missing file,
// emptying an existing one), and closing them.
#include <string.h>

#include <proto/exec.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "packets.h"
#include "volume.h"

static LONG LockKey(BPTR lock)
{
    return ((struct FileLock *)BADDR(lock))->fl_Key;
}

static VOID Accept(struct FileHandle *fh, struct OpenFile *record)
{
    fh->fh_Port = NULL;
    fh->fh_Arg1 = (SIPTR)record;
    AddOpenFile(record);
}

LONG NewEmptyChain(UWORD *first)
{
    *first = AllocSector(17, 0);
    if (!*first)
        return ERROR_DISK_FULL;
    ULONG track = *first >> 8;
    ULONG sector = *first & 0xFF;
    UBYTE data[BLOCK_SIZE];
    memset(data, 0, sizeof data);
    data[CHAIN_LINK_TRACK] = CHAIN_END_TRACK;
    data[CHAIN_LINK_SECTOR] = LastSectorMark(0);
    if (!WriteTSChecked(track, sector, data)) {
        FreeSector(track, sector);
        return ABORT_DISK_ERROR;
    }
    return 0;
}

// Makes a new, empty file named by nameBuf and opens it directly: the
// name as stored may not convert back to nameBuf, and an earlier entry of
// the same name may hide it from a second lookup. 1 when opened.
static LONG Create(SIPTR *res2, LONG access, struct OpenFile *record)
{
    if (hs.readOnly) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return 0;
    }
    LONG slot = NewEntrySlot();
    if (slot < 0) {
        *res2 = ERROR_DISK_FULL;
        return 0;
    }
    UWORD first;
    if (LONG code = NewEmptyChain(&first)) {
        *res2 = code;
        return 0;
    }
    ULONG track = first >> 8;
    ULONG sector = first & 0xFF;

    if (slot == hs.entryCount)
        hs.entryCount++;
    struct DirEntry *entry = &hs.dirTable[slot];
    memset(entry, 0, sizeof *entry);
    entry->dir_Type = TYPE_NEW_FILE;
    entry->dir_FirstTrack = (UBYTE)track;
    entry->dir_FirstSector = (UBYTE)sector;
    AsciiToPetscii(entry->dir_Name, hs.nameBuf, NAME_CHARS);
    entry->dir_BlocksLo = 1;
    ScheduleDirWrite();

    if (!WalkChain(slot, record)) {
        *res2 = ERROR_OBJECT_NOT_FOUND;
        return 0;
    }
    *res2 = ERROR_NO_FREE_STORE;
    record->of_Lock = MakeLock((LONG)first, access);
    return record->of_Lock != 0;
}

// Makes the first sector the empty last sector and frees the rest of the
// chain. 0, with nothing changed, when the first sector cannot be had or
// the device refuses it: the disk's chain still runs through the others.
static LONG Truncate(struct OpenFile *record)
{
    struct ChainWalk walk;
    if (StartChain(&walk, record->of_FirstTrack, record->of_FirstSector) != CHAIN_SECTOR)
        return 0;
    UBYTE *first = walk.cw_Data;
    UBYTE oldLink[2] = {first[CHAIN_LINK_TRACK], first[CHAIN_LINK_SECTOR]};
    // Onto the second sector while the first still links to it.
    LONG step = NextInChain(&walk);
    first[CHAIN_LINK_TRACK] = CHAIN_END_TRACK;
    first[CHAIN_LINK_SECTOR] = LastSectorMark(0);
    if (!WriteTSChecked(record->of_FirstTrack, record->of_FirstSector, first)) {
        first[CHAIN_LINK_TRACK] = oldLink[0];
        first[CHAIN_LINK_SECTOR] = oldLink[1];
        return 0;
    }
    for (; step == CHAIN_SECTOR; step = NextInChain(&walk)) {
        FreeSector(walk.cw_Track, walk.cw_Sector);
        record->of_ChainChanged = 1;
    }
    record->of_Size = 0;
    record->of_Blocks = 1;
    // The freed sectors and the entry's count reach the disk a second from
    // now, not only after a close that may be long in coming.
    RecordBlocks(record);
    ScheduleDirWrite();
    return 1;
}

/* ACTION_FINDINPUT (1005) opens for reading, with a shared lock;
   ACTION_FINDUPDATE (1004) for update and ACTION_FINDOUTPUT (1006) for output,
   with an exclusive lock, and both create a file that the name does not find.
     Arg1 the client's FileHandle (BPTR), Arg2 the directory lock (0 or the
     root), Arg3 the name (BSTR).
   Success: res1 DOSTRUE, the OpenFile in fh_Arg1; res2 as the lookup or the
     creation left it (ERROR_NO_FREE_STORE), or ERROR_DISK_WRITE_PROTECTED
     for ACTION_FINDOUTPUT of an existing file on a read-only volume, which
     opens it without emptying it.
   Failure: res1 DOSFALSE, res2 the parent lock's or the lookup's error (see
     packets.h), NoVolumeError(), ERROR_NO_FREE_STORE for no memory (for the
     OpenFile, or for the lock of a file just created, which stays), or:
     ERROR_WRITE_PROTECTED  update or output of a locked file;
     ERROR_DISK_WRITE_PROTECTED, ERROR_DISK_FULL (no slot or no sector),
       ABORT_DISK_ERROR (the first sector refused)  a creation that failed;
     ABORT_DISK_ERROR  output of a file whose first sector cannot be had or
       is refused, which leaves the file as it was.
   ACTION_FINDINPUT of a name that finds no file finds a DEL entry
   (LOOKUP_DEL): one with a counted chain opens for reading (ACTION_WRITE
   refuses it with ERROR_OBJECT_WRONG_TYPE), one without data fails with
   ERROR_OBJECT_WRONG_TYPE. Update and output never find a DEL entry: they
   create a file of its name beside it.
   $d64 opens in every mode; the other virtual files open only for reading,
   and update or output of one creates a real file of its name, which hides
   it from then on. A failure once the OpenFile is allocated flushes the
   idle drive.
   The disk: a created file's first sector at once, its entry with the
   write-back; output empties the file (its first sector at once, the freed
   sectors in the BAM with the write-back). */
VOID ActionOpen(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    LONG type = packet->dp_Type;
    LONG access = type == ACTION_FINDINPUT ? SHARED_LOCK : EXCLUSIVE_LOCK;
    struct FileHandle *fh = (struct FileHandle *)BADDR(packet->dp_Arg1);

    LONG code = CheckParentLock((struct FileLock *)BADDR(packet->dp_Arg2));
    if (code) {
        *res2 = code;
        return;
    }
    if (!hs.curVolume) {
        *res2 = NoVolumeError();
        return;
    }
    struct OpenFile *record = (struct OpenFile *)AllocVec(sizeof(struct OpenFile), MEMF_CLEAR);
    if (!record) {
        *res2 = ERROR_NO_FREE_STORE;
        return;
    }

    LONG opened = 0;
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg3, access, record, type == ACTION_FINDINPUT ? LOOKUP_DEL : 0);
    if (lock) {
        if (type != ACTION_FINDINPUT && record->of_DirIndex != DIR_INDEX_VIRTUAL &&
            IsLockedType(hs.dirTable[record->of_DirIndex].dir_Type)) {
            // A locked file is neither emptied nor written, and no file of
            // its name is made beside it.
            ReleaseLock((struct FileLock *)BADDR(lock));
            record->of_Lock = 0;
            *res2 = ERROR_WRITE_PROTECTED;
        } else if ((LockKey(lock) & KEY_CLASS_MASK) == KEY_ENTRY && !record->of_Blocks) {
            // A DEL entry without data has no chain to read.
            ReleaseLock((struct FileLock *)BADDR(lock));
            record->of_Lock = 0;
            *res2 = ERROR_OBJECT_WRONG_TYPE;
        } else if (record->of_DirIndex != DIR_INDEX_VIRTUAL || type == ACTION_FINDINPUT ||
                   (LockKey(lock) & KEY_CLASS_MASK) == KEY_IMAGE) {
            opened = 1;
        } else {
            // The other virtual files cannot be written: a real file of the
            // name is made, and hides the virtual one from then on.
            ReleaseLock((struct FileLock *)BADDR(lock));
            record->of_Lock = 0;
            *res2 = ERROR_OBJECT_NOT_FOUND;
        }
    }

    if (type != ACTION_FINDINPUT) {
        if (!opened && *res2 == ERROR_OBJECT_NOT_FOUND) {
            opened = Create(res2, access, record);
        } else if (opened && type == ACTION_FINDOUTPUT) {
            if (hs.readOnly)
                *res2 = ERROR_DISK_WRITE_PROTECTED;
            else if (record->of_DirIndex != DIR_INDEX_VIRTUAL && !Truncate(record)) {
                ReleaseLock((struct FileLock *)BADDR(lock));
                opened = 0;
                *res2 = ABORT_DISK_ERROR;
            }
        }
    }

    if (opened) {
        Accept(fh, record);
        *res1 = DOSTRUE;
        return;
    }
    FreeVec(record);
    IdleFlush();
}

/* ACTION_END (1007) closes a file.
     Arg1 the OpenFile (the FileHandle's fh_Arg1).
   Success: res1 DOSTRUE, res2 0; the lock and the OpenFile are gone.
   Failure (the file stays open): res1 DOSFALSE, res2
     ERROR_DEVICE_NOT_MOUNTED  the file's volume is not the mounted one;
     ERROR_NO_FREE_STORE  a close that must wait for its disk found no
       memory to wait with.
   Served while inhibited too: then, and while another disk of the file's
   volume name is in the drive, what the close records waits for the file's
   own disk to be mounted again.
   The disk: a changed size or chain sets the entry's block count and
   closed bit, written with the write-back. */
VOID ActionEnd(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = (struct OpenFile *)packet->dp_Arg1;
    struct FileLock *lock = (struct FileLock *)BADDR(record->of_Lock);
    LONG code = hs.inhibited ? 0 : CheckLockVolume(lock);
    if (code) {
        *res2 = code;
        return;
    }
    if (hs.inhibited || record->of_Away != FILE_HERE) {
        // The drive is lent to another program, or holds another disk of
        // the file's volume name: the file is let go at once, and what its
        // close records waits for its own disk.
        if (!DeferClose(record)) {
            *res2 = ERROR_NO_FREE_STORE;
            return;
        }
    } else if (RecordClose(record)) {
        // Also when the size came out the same: sectors allocated or freed
        // on the way must reach the disk's BAM.
        ScheduleDirWrite();
    }
    RemoveOpenFile(record);
    ReleaseLock(lock);
    FreeVec(record);
    *res1 = DOSTRUE;
}
