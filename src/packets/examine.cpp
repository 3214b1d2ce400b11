// Finding objects, duplicating and comparing locks, walking the directory
// and telling clients about the disk.
#include <string.h>

#include <proto/exec.h>

#include "disk.h"
#include "disk_format.h"
#include "extensions.h"
#include "format.h"
#include "handler_state.h"
#include "packets.h"
#include "volume.h"

static struct FileLock *LockArg(SIPTR arg)
{
    return (struct FileLock *)BADDR((BPTR)arg);
}

// fib_FileName is a BSTR inside the block, with a NUL after its characters.
static VOID PutFibName(struct FileInfoBlock *fib, const char *name)
{
    size_t length = strlen(name);
    fib->fib_FileName[0] = (char)length;
    memcpy(&fib->fib_FileName[1], name, length + 1);
}

// A scan of every entry names each entry's type as its comment (a BSTR
// with a NUL after it).
static VOID PutTypeComment(struct FileInfoBlock *fib, LONG slot)
{
    char name[TYPE_NAME_CHARS + 1];
    TypeName(hs.dirTable[slot].dir_Type, name);
    size_t length = strlen(name);
    fib->fib_Comment[0] = (char)length;
    memcpy(&fib->fib_Comment[1], name, length + 1);
}

// What every examined object reports: no dates or comments, and no
// protection but a locked file's.
static VOID PutPlainFacts(struct FileInfoBlock *fib, LONG type)
{
    fib->fib_DirEntryType = type;
    fib->fib_EntryType = type;
    fib->fib_DiskKey = 0;
    fib->fib_Protection = 0;
    fib->fib_Date.ds_Days = 0;
    fib->fib_Date.ds_Minute = 0;
    fib->fib_Date.ds_Tick = 0;
    fib->fib_Comment[0] = 0;
}

// A locked file can be neither written nor deleted; every other file can.
// Written for every file reported, so that a scan never carries one
// entry's bits over to the next.
static VOID PutProtection(struct FileInfoBlock *fib, LONG slot)
{
    fib->fib_Protection = IsLockedType(hs.dirTable[slot].dir_Type) ? FIBF_WRITE | FIBF_DELETE : 0;
}

// An entry's name, protection and size, as its walk found them.
static VOID PutEntryFacts(struct FileInfoBlock *fib, LONG slot, const struct OpenFile *walked)
{
    char name[HOST_NAME_CHARS + 1];
    PetsciiToAscii(name, hs.dirTable[slot].dir_Name, NAME_CHARS);
    PutFibName(fib, name);
    PutProtection(fib, slot);
    fib->fib_Size = (LONG)walked->of_Size;
}

/* ACTION_CURRENT_VOLUME (7) names the volume of a file or of the drive.
     Arg1 an OpenFile, or 0.
   res1 the DosList of the file's volume, or of the mounted volume (0 with
   none); res2 0. Never fails; nothing changes. */
VOID ActionCurrentVolume(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    (void)res2;
    struct OpenFile *record = (struct OpenFile *)packet->dp_Arg1;
    if (record)
        *res1 = (SIPTR)((struct FileLock *)BADDR(record->of_Lock))->fl_Volume;
    else
        *res1 = (SIPTR)(hs.curVolume ? MKBADDR(hs.curDosList) : 0);
}

/* ACTION_LOCATE_OBJECT (8) makes a lock.
     Arg1 the directory lock (0 or the root), Arg2 the name (BSTR; empty for
     the root), Arg3 SHARED_LOCK or EXCLUSIVE_LOCK.
   Success: res1 the lock (BPTR); res2 ERROR_NO_FREE_STORE, left there.
   Failure: res1 0, res2 the parent lock's or the lookup's error (see
     packets.h), or NoVolumeError().
   After the lookup, found or not, the idle drive is flushed. The disk:
   nothing changes, but looking up $opt compacts the directory and starts
   the write-back. */
VOID ActionLocateObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    LONG code = CheckParentLock(LockArg(packet->dp_Arg1));
    if (code) {
        *res2 = code;
        return;
    }
    if (!hs.curVolume) {
        *res2 = NoVolumeError();
        return;
    }
    struct OpenFile scratch;
    memset(&scratch, 0, sizeof scratch);
    *res1 = (SIPTR)ResolveObject(res2, (BSTR)packet->dp_Arg2, (LONG)packet->dp_Arg3, &scratch, LOOKUP_ROOT | LOOKUP_DEL);
    IdleFlush();
}

/* ACTION_FREE_LOCK (15) releases a lock.
     Arg1 the lock, or 0.
   res1 DOSTRUE, res2 0, also for 0 and for a lock in no chain. The last
   lock of a removed volume takes the volume out of the DOS list (which
   waits for the DOS list, see AcquireDosList). Served while inhibited too;
   otherwise the idle drive is flushed. The disk: nothing changes. */
VOID ActionFreeLock(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    (void)res2;
    if (packet->dp_Arg1)
        ReleaseLock(LockArg(packet->dp_Arg1));
    if (!hs.inhibited) // the drive is another program's now
        IdleFlush();
    *res1 = DOSTRUE;
}

/* ACTION_COPY_DIR (19) duplicates a lock as a shared lock.
     Arg1 the lock, or 0 for the root.
   Success: res1 the new lock; res2 ERROR_NO_FREE_STORE, left there.
   Failure: res1 0, res2
     ERROR_NO_DISK  Arg1 0 with no volume mounted;
     ERROR_OBJECT_IN_USE  an exclusive lock;
     ERROR_DEVICE_NOT_MOUNTED  a lock of another volume;
     ERROR_NO_FREE_STORE  no memory for the lock.
   The disk: nothing changes. */
VOID ActionCopyDir(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct FileLock *lock = LockArg(packet->dp_Arg1);
    if (!lock) {
        if (!hs.curVolume) {
            *res2 = ERROR_NO_DISK;
            return;
        }
        *res2 = ERROR_NO_FREE_STORE;
        *res1 = (SIPTR)MakeLock(KEY_ROOT, SHARED_LOCK);
        return;
    }
    if (lock->fl_Access == EXCLUSIVE_LOCK) {
        *res2 = ERROR_OBJECT_IN_USE;
        return;
    }
    if (LONG code = CheckLockVolume(lock)) {
        *res2 = code;
        return;
    }
    *res2 = ERROR_NO_FREE_STORE;
    *res1 = (SIPTR)MakeLock(lock->fl_Key, SHARED_LOCK);
}

/* ACTION_EXAMINE_OBJECT (23) describes the object of a lock.
     Arg1 the lock (0 the root), Arg2 the client's FileInfoBlock (BPTR).
   Success: res1 DOSTRUE, res2 0; the block holds the name, ST_ROOT or
       ST_FILE, the size, a locked file's protection, no dates and no
     comment, fib_DiskKey 0 (where ACTION_EXAMINE_NEXT starts). A root lock
     of any volume describes the mounted one. A DEL entry's lock describes
     it as a file: its size is its counted chain's, or 0.
   Failure: res1 DOSFALSE, res2
     ERROR_DEVICE_NOT_MOUNTED  the root (0 or a root lock, of any volume)
       with no volume mounted, or a file lock of another volume;
     ERROR_OBJECT_NOT_FOUND  a file lock whose entry is gone or whose chain
       cannot be followed, a DEL entry's lock whose entry is gone.
   The disk: nothing changes. */
VOID ActionExamineObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct FileLock *lock = LockArg(packet->dp_Arg1);
    struct FileInfoBlock *fib = (struct FileInfoBlock *)BADDR((BPTR)packet->dp_Arg2);

    if (!lock || lock->fl_Key == KEY_ROOT) {
        // The root's name is the mounted volume's: without one there is none.
        if (!hs.curVolume) {
            *res2 = ERROR_DEVICE_NOT_MOUNTED;
            return;
        }
        PutPlainFacts(fib, ST_ROOT);
        PutFibName(fib, (const char *)&hs.curVolume->vr_Name[1]);
        *res1 = DOSTRUE;
        return;
    }

    PutPlainFacts(fib, ST_FILE);
    if (LONG code = CheckLockVolume(lock)) {
        *res2 = code;
        return;
    }
    switch (lock->fl_Key & KEY_CLASS_MASK) {
    case 0: {
        LONG slot = FindFileEntry(lock->fl_Key);
        struct OpenFile scratch;
        memset(&scratch, 0, sizeof scratch);
        if (slot < 0 || !WalkChain(slot, &scratch)) {
            *res2 = ERROR_OBJECT_NOT_FOUND;
            return;
        }
        PutEntryFacts(fib, slot, &scratch);
        break;
    }
    case KEY_ENTRY: {
        LONG slot = lock->fl_Key & KEY_SLOT_MASK;
        struct OpenFile scratch;
        if (slot >= hs.entryCount || !WalkDelEntry(slot, &scratch)) {
            *res2 = ERROR_OBJECT_NOT_FOUND;
            return;
        }
        PutEntryFacts(fib, slot, &scratch);
        break;
    }
    case KEY_LISTING:
        PutFibName(fib, "$");
        fib->fib_Size = (LONG)hs.curVolume->vr_ListingLen;
        break;
    case KEY_IMAGE:
        PutFibName(fib, "$d64");
        fib->fib_Size = (LONG)DiskSize();
        break;
    case KEY_OPTIMIZE:
        PutFibName(fib, "$opt");
        fib->fib_Size = 0;
        break;
    case KEY_ICON:
        PutFibName(fib, "Disk.info");
        fib->fib_Size = (LONG)hs.iconSize;
        break;
    default:
        *res2 = ERROR_OBJECT_NOT_FOUND;
        return;
    }
    *res1 = DOSTRUE;
}

/* ACTION_EXAMINE_NEXT (24) describes the next file of the directory.
     Arg1 the directory lock (0 or the root), Arg2 the client's
     FileInfoBlock, whose fib_DiskKey is the slot to start from.
   Success: res1 DOSTRUE, the file's name, size, blocks and protection in
     the block, fib_DiskKey past its slot; res2 ERROR_NO_MORE_ENTRIES, left
     there. Files whose chain cannot be followed are passed over; the
     virtual files are never listed.
   A scan of every entry (EXAMINE_EVERY_ENTRY set in fib_DiskKey, which
     each step keeps) also reports each DEL entry with a name, in its place:
     ST_FILE, the size and blocks of its counted chain or 0; and it puts
     every entry's type in fib_Comment, as TypeName writes it ("PRG",
     "*SEQ" for a file never closed, "DEL").
   Failure: res1 DOSFALSE, res2 the parent lock's error (see packets.h),
     ERROR_DEVICE_NOT_MOUNTED with no volume mounted, or
     ERROR_NO_MORE_ENTRIES after the last file (then the idle drive is
     flushed).
   The disk: nothing changes. */
VOID ActionExamineNext(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    LONG code = CheckParentLock(LockArg(packet->dp_Arg1));
    // Lock 0 with no volume mounted: the directory table still holds the
    // entries of the disk that went before, which is no directory of
    // the drive's.
    if (!code && !hs.curVolume)
        code = ERROR_DEVICE_NOT_MOUNTED;
    if (code) {
        *res2 = code;
        return;
    }
    struct FileInfoBlock *fib = (struct FileInfoBlock *)BADDR((BPTR)packet->dp_Arg2);
    fib->fib_DirEntryType = ST_FILE;
    fib->fib_EntryType = ST_FILE;
    *res2 = ERROR_NO_MORE_ENTRIES;
    LONG every = fib->fib_DiskKey >= 0 ? fib->fib_DiskKey & EXAMINE_EVERY_ENTRY : 0;
    for (LONG i = fib->fib_DiskKey & ~every; i >= 0 && i < hs.entryCount; i++) {
        fib->fib_DiskKey = (i + 1) | every;
        struct OpenFile scratch;
        memset(&scratch, 0, sizeof scratch);
        if (!WalkChain(i, &scratch) && !(every && WalkDelEntry(i, &scratch)))
            continue;
        PutEntryFacts(fib, i, &scratch);
        if (every)
            PutTypeComment(fib, i);
        fib->fib_NumBlocks = scratch.of_Blocks;
        *res1 = DOSTRUE;
        return;
    }
    IdleFlush();
}

static VOID FillInfo(struct InfoData *info)
{
    info->id_NumSoftErrors = (LONG)hs.softErrors;
    info->id_UnitNumber = (LONG)hs.fssm->fssm_Unit;
    if (hs.protectStatus)
        info->id_DiskState = ID_WRITE_PROTECTED;
    else if (hs.readOnly)
        info->id_DiskState = ID_VALIDATING;
    else
        info->id_DiskState = ID_VALIDATED;
    info->id_NumBlocks = hs.geometry->geo_Blocks;
    info->id_NumBlocksUsed = UsedBlocks();
    info->id_BytesPerBlock = DATA_PER_SECTOR;
    if (hs.curVolume) {
        info->id_DiskType = ID_DOS_DISK;
        info->id_VolumeNode = MKBADDR(hs.curDosList);
        info->id_InUse = hs.curVolume->vr_LockList ? DOSTRUE : 0;
    } else if (hs.inhibited) {
        info->id_DiskType = ID_BUSY_DISK;
    } else if (hs.diskPresent) {
        info->id_DiskType = ID_UNREADABLE_DISK;
    } else {
        info->id_DiskType = ID_NO_DISK_PRESENT;
    }
}

/* ACTION_DISK_INFO (25) describes the drive.
     Arg1 the client's InfoData (BPTR).
   res1 DOSTRUE, res2 0: soft errors, unit, disk state, blocks, the disk
   type (ID_DOS_DISK, ID_BUSY_DISK while inhibited, ID_UNREADABLE_DISK,
   ID_NO_DISK_PRESENT) and the mounted volume. Served while inhibited too.
   Never fails; nothing changes. */
VOID ActionDiskInfo(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    (void)res2;
    FillInfo((struct InfoData *)BADDR((BPTR)packet->dp_Arg1));
    *res1 = DOSTRUE;
}

/* ACTION_INFO (26) is ACTION_DISK_INFO for the volume of a lock.
     Arg1 the lock (0 the drive), Arg2 the client's InfoData (BPTR).
   Success: res1 DOSTRUE, res2 0, the block as ACTION_DISK_INFO fills it.
   Failure: res1 DOSFALSE, res2 ERROR_DEVICE_NOT_MOUNTED for a lock of
   another volume. Nothing changes. */
VOID ActionInfo(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct FileLock *lock = LockArg(packet->dp_Arg1);
    if (LONG code = lock ? CheckLockVolume(lock) : 0) {
        *res2 = code;
        return;
    }
    FillInfo((struct InfoData *)BADDR((BPTR)packet->dp_Arg2));
    *res1 = DOSTRUE;
}

/* ACTION_PARENT (29) gives the directory of a lock's object.
     Arg1 the lock.
   Success: res1 a new shared lock of the root for a file; res1 0 with
     res2 0 for the root and for Arg1 0 (they have no parent); otherwise
     res2 ERROR_NO_FREE_STORE, left there.
   Failure: res1 0, res2 ERROR_DEVICE_NOT_MOUNTED for a lock of another
     volume, ERROR_NO_FREE_STORE for no memory.
   The disk: nothing changes. */
VOID ActionParent(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct FileLock *lock = LockArg(packet->dp_Arg1);
    if (!lock)
        return;
    LONG code = CheckLockVolume(lock);
    if (code) {
        *res2 = code;
        return;
    }
    if (lock->fl_Key == KEY_ROOT)
        return;
    *res2 = ERROR_NO_FREE_STORE;
    *res1 = (SIPTR)MakeLock(KEY_ROOT, SHARED_LOCK);
}

/* ACTION_SAME_LOCK (40) compares two locks.
     Arg1, Arg2 the locks.
   res1 DOSTRUE when they are one lock or lock one object of one volume,
   else DOSFALSE; res2 0. Nothing changes. */
VOID ActionSameLock(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    (void)res2;
    struct FileLock *a = LockArg(packet->dp_Arg1);
    struct FileLock *b = LockArg(packet->dp_Arg2);
    if (a == b || (a && b && a->fl_Volume == b->fl_Volume && a->fl_Key == b->fl_Key))
        *res1 = DOSTRUE;
}
