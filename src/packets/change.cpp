// Packets that change the volume other than by file contents: relabel,
// delete, rename, lock and file type, and the inhibit and format pair.
#include <string.h>

#include <proto/exec.h>
#include <proto/dos.h>
#include <proto/utility.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "packets.h"
#include "volume.h"

// The first 16 characters of a name argument, into HOST_NAME_CHARS + 1
// bytes; 0 gives the empty name.
static VOID TakeDiskName(char *name, SIPTR arg)
{
    name[0] = 0;
    if (!arg)
        return;
    const UBYTE *b = (const UBYTE *)BADDR((BSTR)arg);
    char text[256];
    memcpy(text, b + 1, b[0]);
    text[b[0]] = 0;
    LONG length = HostNameBytes(text, NAME_CHARS);
    memcpy(name, text, length);
    name[length] = 0;
}

/* ACTION_RENAME_DISK (9) relabels the mounted volume.
     Arg1 the new name (BSTR; 0 the empty name), cut to 16 characters.
   Success: res1 DOSTRUE, res2 0; DOS sees the name as the disk holds it.
   Failure: res1 DOSFALSE, res2 NoVolumeError(), ERROR_DISK_WRITE_PROTECTED,
     or, when the volume changed while it waited for the DOS list (see
     AcquireDosList), ERROR_DEVICE_NOT_MOUNTED for another volume now
     mounted.
   The disk: the BAM's disk name, with the write-back. */
VOID ActionRenameDisk(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    if (!hs.curVolume) {
        *res2 = NoVolumeError();
        return;
    }
    if (hs.readOnly) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return;
    }
    char name[HOST_NAME_CHARS + 1];
    TakeDiskName(name, packet->dp_Arg1);
    struct VolumeRecord *volume = hs.curVolume;
    struct BamBlock *bam = (struct BamBlock *)hs.bam;
    AsciiToPetscii(bam->bam_DiskName, name, NAME_CHARS);

    AcquireDosList();
    // Looked at again with the lock held (AcquireDosList): the volume may
    // have been dismounted, or mounted anew from the disk, re-reading the BAM.
    if (hs.curVolume != volume || hs.readOnly) {
        UnLockDosList(LDF_VOLUMES | LDF_WRITE);
        *res2 = !hs.curVolume ? NoVolumeError() : hs.curVolume != volume ? ERROR_DEVICE_NOT_MOUNTED : ERROR_DISK_WRITE_PROTECTED;
        return;
    }
    AsciiToPetscii(bam->bam_DiskName, name, NAME_CHARS);
    // DOS sees the name in the form the disk can hold.
    PetsciiToAscii((char *)&volume->vr_Name[1], bam->bam_DiskName, NAME_CHARS);
    volume->vr_Name[0] = (UBYTE)strlen((const char *)&volume->vr_Name[1]);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);

    ScheduleDirWrite();
    *res1 = DOSTRUE;
}

// The checks that delete and rename share before their lookup: the
// directory locks first (a rename's target too), then the volume. 0 to go on.
static LONG CheckChange(SIPTR dirLock, SIPTR targetLock, SIPTR *res2)
{
    LONG code = CheckParentLock((struct FileLock *)BADDR((BPTR)dirLock));
    if (!code)
        code = CheckParentLock((struct FileLock *)BADDR((BPTR)targetLock));
    if (code) {
        *res2 = code;
        return 0;
    }
    if (!hs.curVolume) {
        *res2 = NoVolumeError();
        return 0;
    }
    return 1;
}

// Whether a sector of the chain from track/sector is on track 18 or in the
// chain of an entry other than slot self.
static LONG ChainShared(ULONG track, ULONG sector, LONG self)
{
    struct ChainWalk mine;
    for (LONG step = StartChain(&mine, track, sector); step == CHAIN_SECTOR; step = NextInChain(&mine))
        if (mine.cw_Track == BAM_TRACK)
            return 1;
    for (LONG i = 0; i < hs.entryCount; i++) {
        const struct DirEntry *entry = &hs.dirTable[i];
        if (i == self || IsEmptySlot(entry->dir_Type))
            continue;
        struct ChainWalk walk;
        for (LONG step = StartChain(&walk, entry->dir_FirstTrack, entry->dir_FirstSector); step == CHAIN_SECTOR;
             step = NextInChain(&walk)) {
            LONG block = BlockOf(walk.cw_Track, walk.cw_Sector);
            if (mine.cw_Seen[block / 8] & (1 << (block % 8)))
                return 1;
        }
    }
    return 0;
}

/* ACTION_DELETE_OBJECT (16) deletes a file.
     Arg1 the directory lock (0 or the root), Arg2 the name (BSTR).
   Success: res1 DOSTRUE; res2 ERROR_NO_FREE_STORE as the lookup left it.
   Failure: res1 DOSFALSE, res2 the parent lock's or the lookup's error
     (see packets.h; an exclusive lookup, so ERROR_OBJECT_IN_USE for a file
     open or locked in any way), NoVolumeError(), or
     ERROR_DISK_WRITE_PROTECTED  the volume is read-only;
     ERROR_DELETE_PROTECTED  a virtual file or a locked file.
   A name that finds no file finds a DEL entry (LOOKUP_DEL), deleted as a
   file is, but its sectors are freed only where they are its own: a
   counted chain that meets no other entry's chain and no sector of
   track 18 (art entries point at such sectors).
   Past the volume check, the idle drive is flushed before the answer.
   The disk: the chain's sectors freed in the BAM and the entry emptied,
   with the write-back. */
VOID ActionDeleteObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    if (!CheckChange(packet->dp_Arg1, 0, res2))
        return;
    if (hs.readOnly) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        IdleFlush();
        return;
    }
    struct OpenFile scratch;
    memset(&scratch, 0, sizeof scratch);
    // Exclusive: a file that is open or locked in any way is not deleted.
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg2, EXCLUSIVE_LOCK, &scratch, LOOKUP_DEL);
    if (!lock) {
        IdleFlush();
        return;
    }
    ReleaseLock((struct FileLock *)BADDR(lock));
    // The 1541 refuses to scratch a locked file, and so do we.
    if (scratch.of_DirIndex == DIR_INDEX_VIRTUAL || IsLockedType(hs.dirTable[scratch.of_DirIndex].dir_Type)) {
        *res2 = ERROR_DELETE_PROTECTED;
        IdleFlush();
        return;
    }
    LONG index = scratch.of_DirIndex;
    if (IsFileType(hs.dirTable[index].dir_Type) ||
        (scratch.of_Blocks && !ChainShared(scratch.of_CurTrack, scratch.of_CurSector, index))) {
        struct ChainWalk walk;
        for (LONG step = StartChain(&walk, scratch.of_CurTrack, scratch.of_CurSector); step == CHAIN_SECTOR;
             step = NextInChain(&walk))
            FreeSector(walk.cw_Track, walk.cw_Sector);
    }
    hs.dirTable[index].dir_Type = 0;
    ScheduleDirWrite();
    IdleFlush();
    *res1 = DOSTRUE;
}

// Whether a file other than the one in slot self has this disk name, as
// lookups compare names: ignoring case.
static LONG NameTaken(const UBYTE *diskName, LONG self)
{
    char name[HOST_NAME_CHARS + 1], other[HOST_NAME_CHARS + 1];
    PetsciiToAscii(name, diskName, NAME_CHARS);
    for (LONG i = 0; i < hs.entryCount; i++) {
        if (i == self || !IsFileType(hs.dirTable[i].dir_Type))
            continue;
        PetsciiToAscii(other, hs.dirTable[i].dir_Name, NAME_CHARS);
        if (SameHostName(other, name, 1))
            return 1;
    }
    return 0;
}

/* ACTION_RENAME_OBJECT (17) renames a file in the one directory.
     Arg1 the old name's directory lock, Arg2 the old name (BSTR), Arg3 the
     new name's directory lock, Arg4 the new name (BSTR).
   Success: res1 DOSTRUE; res2 ERROR_NO_FREE_STORE as the lookup left it.
   Failure: res1 DOSFALSE, res2 either lock's error or the lookup's (see
     packets.h), NoVolumeError(), or
     ERROR_DISK_WRITE_PROTECTED  the volume is read-only;
     ERROR_OBJECT_NOT_FOUND  a virtual file;
     ERROR_INVALID_COMPONENT_NAME  no new name, one with a slash, or one
       that stores as nothing;
     ERROR_OBJECT_EXISTS  another file has the new name, ignoring case.
   A locked file can be renamed, and so can a DEL entry (LOOKUP_DEL). The
   disk: the entry's name, with the write-back. */
VOID ActionRenameObject(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    if (!CheckChange(packet->dp_Arg1, packet->dp_Arg3, res2))
        return;
    if (hs.readOnly) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return;
    }
    struct OpenFile scratch;
    memset(&scratch, 0, sizeof scratch);
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg2, SHARED_LOCK, &scratch, LOOKUP_DEL);
    if (!lock)
        return;
    ReleaseLock((struct FileLock *)BADDR(lock));
    if (scratch.of_DirIndex == DIR_INDEX_VIRTUAL) {
        *res2 = ERROR_OBJECT_NOT_FOUND;
        return;
    }
    if (!packet->dp_Arg4) {
        *res2 = ERROR_INVALID_COMPONENT_NAME;
        return;
    }
    if (LONG code = TakeObjectName((BSTR)packet->dp_Arg4)) {
        *res2 = code;
        return;
    }
    // The name as the disk will hold it. A name that stores as nothing, or
    // as another file's name, would leave a file that no lookup reaches.
    UBYTE stored[NAME_CHARS];
    AsciiToPetscii(stored, hs.nameBuf, NAME_CHARS);
    if (stored[0] == PETSCII_PAD) {
        *res2 = ERROR_INVALID_COMPONENT_NAME;
        return;
    }
    if (NameTaken(stored, scratch.of_DirIndex)) {
        *res2 = ERROR_OBJECT_EXISTS;
        return;
    }
    CopyMem(stored, hs.dirTable[scratch.of_DirIndex].dir_Name, NAME_CHARS);
    ScheduleDirWrite();
    *res1 = DOSTRUE;
}

// The entry a lock or type packet names (Arg2 the directory lock, Arg3 the
// name; a file or a DEL entry), its slot and facts in scratch; 0 with res2
// set when there is none to change. Only the disk's entries have a type byte.
static LONG ChangedEntry(struct DosPacket *packet, SIPTR *res2, struct OpenFile *scratch)
{
    if (!CheckChange(packet->dp_Arg2, 0, res2))
        return 0;
    if (hs.readOnly) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return 0;
    }
    memset(scratch, 0, sizeof *scratch);
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg3, SHARED_LOCK, scratch, LOOKUP_DEL);
    if (!lock)
        return 0;
    ReleaseLock((struct FileLock *)BADDR(lock));
    if (scratch->of_DirIndex == DIR_INDEX_VIRTUAL) {
        *res2 = ERROR_OBJECT_WRONG_TYPE;
        return 0;
    }
    return 1;
}

/* ACTION_SET_PROTECT (21) locks or unlocks a file, as the 1541 does: one
   bit of the type byte keeps it from being written and deleted.
     Arg1 unused, Arg2 the directory lock (0 or the root), Arg3 the name
     (BSTR; a name that finds no file finds a DEL entry), Arg4 the
     protection: FIBF_WRITE or FIBF_DELETE (or both) locks the file,
     neither unlocks it; the other bits cannot be kept and are ignored.
   Success: res1 DOSTRUE; res2 ERROR_NO_FREE_STORE as the lookup left it.
     The examined protection is then FIBF_WRITE | FIBF_DELETE or 0.
   Failure: res1 DOSFALSE, res2 the parent lock's or the lookup's error
     (see packets.h; a shared lookup, so ERROR_OBJECT_IN_USE for a file
     open for writing), NoVolumeError(), or
     ERROR_DISK_WRITE_PROTECTED  the volume is read-only;
     ERROR_OBJECT_WRONG_TYPE  a virtual file.
   The disk: bit 0x40 of the entry's type byte, with the write-back when
   it changed. */
VOID ActionSetProtect(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile scratch;
    if (!ChangedEntry(packet, res2, &scratch))
        return;
    UBYTE *type = &hs.dirTable[scratch.of_DirIndex].dir_Type;
    UBYTE wanted = (packet->dp_Arg4 & (FIBF_WRITE | FIBF_DELETE)) ? (UBYTE)(*type | TYPE_LOCKED)
                                                                   : (UBYTE)(*type & ~TYPE_LOCKED);
    if (wanted != *type) {
        *type = wanted;
        ScheduleDirWrite();
    }
    *res1 = DOSTRUE;
}

/* ACTION_SET_COMMENT (28) sets the file type of an entry; the disk keeps
   no comments, and a scan of every entry (ACTION_EXAMINE_NEXT) reports the
   type as the comment.
     Arg1 unused, Arg2 the directory lock (0 or the root), Arg3 the name
     (BSTR; a name that finds no file finds a DEL entry), Arg4 the type's
     name (BSTR): "PRG", "SEQ", "USR" or "DEL", in any case.
   Success: res1 DOSTRUE; res2 ERROR_NO_FREE_STORE as the lookup left it.
     The locked and closed bits stay as they were. A file becomes a DEL
     entry with its chain and block count; an empty file becomes a DEL
     entry without data, as the listing's art is stored (first sector 0/0,
     0 blocks, its one sector freed). A DEL entry with a counted chain
     becomes a file of that chain; one without data an empty file, its one
     sector taken as a created file's is.
   Failure: res1 DOSFALSE, res2 the parent lock's or the lookup's error
     (see packets.h), NoVolumeError(), or
     ERROR_DISK_WRITE_PROTECTED  the volume is read-only;
     ERROR_OBJECT_WRONG_TYPE  a virtual file, a type name that is none of
       the four, a REL file (its side sectors belong to the type);
     ERROR_OBJECT_IN_USE  a file made a DEL entry while it is open or
       locked;
     ERROR_DISK_FULL, ABORT_DISK_ERROR  no sector for a DEL entry without
       data made a file, or one the device refused.
   The disk: the low four bits of the entry's type byte (and where an
   empty file and a DEL entry without data trade places, its first sector,
   block count and BAM bit; the new sector at once), with the write-back
   when anything changed. */
VOID ActionSetComment(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile scratch;
    if (!ChangedEntry(packet, res2, &scratch))
        return;
    char name[NAME_CHARS + 1];
    TakeDiskName(name, packet->dp_Arg4);
    LONG wanted = TypeOfName(name);
    struct DirEntry *entry = &hs.dirTable[scratch.of_DirIndex];
    LONG current = TypeIndex(entry->dir_Type);
    if (wanted < 0 || wanted == TYPE_REL || current == TYPE_REL) {
        *res2 = ERROR_OBJECT_WRONG_TYPE;
        return;
    }
    if (wanted == current) {
        *res1 = DOSTRUE;
        return;
    }
    if (wanted == TYPE_DEL) {
        // A DEL entry is no file to open: nobody may hold the file then.
        if (!LockAllowed(scratch.of_FirstTrack * 256 + scratch.of_FirstSector, EXCLUSIVE_LOCK)) {
            *res2 = ERROR_OBJECT_IN_USE;
            return;
        }
        if (scratch.of_Size == 0) {
            FreeSector(scratch.of_FirstTrack, scratch.of_FirstSector);
            entry->dir_FirstTrack = 0;
            entry->dir_FirstSector = 0;
            entry->dir_BlocksLo = 0;
            entry->dir_BlocksHi = 0;
        }
    } else if (current == TYPE_DEL && !scratch.of_Blocks) {
        UWORD first;
        if (LONG code = NewEmptyChain(&first)) {
            *res2 = code;
            return;
        }
        entry->dir_FirstTrack = (UBYTE)(first >> 8);
        entry->dir_FirstSector = (UBYTE)first;
        entry->dir_BlocksLo = 1;
        entry->dir_BlocksHi = 0;
    }
    entry->dir_Type = (UBYTE)((entry->dir_Type & ~TYPE_INDEX_MASK) | wanted);
    ScheduleDirWrite();
    *res1 = DOSTRUE;
}

/* ACTION_INHIBIT (31) lends the drive to another program and takes it back.
     Arg1 DOSTRUE to inhibit, anything else to end it.
   res1 DOSTRUE, res2 0, also when nothing changes (inhibited twice, ended
   when not inhibited). Inhibiting writes what waits for the write-back,
   flushes the drive and dismounts the volume; ending mounts the disk then
   in the drive and retires volumes whose last lock went meanwhile. Both
   wait for the DOS list (see AcquireDosList). While inhibited, the packet
   pass refuses every packet but ACTION_INHIBIT, ACTION_DISK_INFO,
   ACTION_FORMAT, ACTION_FREE_LOCK and ACTION_END. */
VOID ActionInhibit(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    (void)res2;
    *res1 = DOSTRUE;
    if (packet->dp_Arg1 == DOSTRUE) {
        if (hs.inhibited)
            return;
        // Set first: packets the dismount serves while it waits for the DOS
        // list (AcquireDosList) are refused.
        hs.inhibited = 1;
        // What waits for the write-back is written now, not dropped: the
        // program that inhibits the drive must find its files on the disk.
        FlushDirWrite();
        IdleFlush();
        DismountVolume();
        return;
    }
    if (!hs.inhibited)
        return;
    MountVolume();
    hs.inhibited = 0;
    // Volumes whose last lock went during the inhibit, and whose disk did
    // not come back, go now with the closes they kept.
    RetireIdleVolumes();
}

/* ACTION_FORMAT (1020) quick-formats the disk in an inhibited drive.
     Arg1 the disk name (BSTR; 0 the empty name), cut to 16 characters.
   Success: res1 DOSTRUE, res2 0.
   Failure: res1 DOSFALSE, res2
     ERROR_OBJECT_IN_USE  the drive is not inhibited;
     ERROR_DISK_WRITE_PROTECTED  the disk is write-protected;
     ABORT_DISK_ERROR, or ERROR_NO_DISK with no disk in the drive  the
       device refused one of the two sectors.
   First the cache forgets the disk it held, whatever follows. The disk, at
   once: a new BAM (ID "YY", every sector free but 18/0 and 18/1) and an
   empty first directory sector, the second written even when the first was
   refused; the files' sectors stay as they were. */
VOID ActionFormat(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    if (!hs.inhibited) {
        *res2 = ERROR_OBJECT_IN_USE;
        return;
    }
    RefreshDiskState();
    if (hs.protectStatus) {
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return;
    }
    char name[HOST_NAME_CHARS + 1];
    TakeDiskName(name, packet->dp_Arg1);
    UBYTE sector[BLOCK_SIZE];
    FillBamTemplate(sector, name);
    LONG written = WriteTSChecked(BAM_TRACK, BAM_SECTOR, sector) != NULL;
    FillEmptyDirSector(sector);
    if (!WriteTSChecked(DIR_TRACK, DIR_SECTOR, sector))
        written = 0;
    if (!written) {
        *res2 = DiskInDrive() ? ABORT_DISK_ERROR : ERROR_NO_DISK;
        return;
    }
    *res1 = DOSTRUE;
}
