// Packets that change the volume other than by file contents: relabel,
// delete, rename, and the inhibit and format pair.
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

// The first 16 characters of a name argument; 0 gives the empty name.
static VOID TakeDiskName(char *name, SIPTR arg)
{
    name[0] = 0;
    if (!arg)
        return;
    const UBYTE *b = (const UBYTE *)BADDR((BSTR)arg);
    ULONG length = b[0] < NAME_CHARS ? b[0] : NAME_CHARS;
    memcpy(name, b + 1, length);
    name[length] = 0;
}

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
    char name[NAME_CHARS + 1];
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
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg2, EXCLUSIVE_LOCK, &scratch, 0);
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
    struct ChainWalk walk;
    for (LONG step = StartChain(&walk, scratch.of_CurTrack, scratch.of_CurSector); step == CHAIN_SECTOR;
         step = NextInChain(&walk))
        FreeSector(walk.cw_Track, walk.cw_Sector);
    hs.dirTable[scratch.of_DirIndex].dir_Type = 0;
    ScheduleDirWrite();
    IdleFlush();
    *res1 = DOSTRUE;
}

// Whether a file other than the one in slot self has this disk name, as
// lookups compare names: in host form, ignoring case.
static LONG NameTaken(const UBYTE *diskName, LONG self)
{
    char name[NAME_CHARS + 1], other[NAME_CHARS + 1];
    PetsciiToAscii(name, diskName, NAME_CHARS);
    for (LONG i = 0; i < hs.entryCount; i++) {
        if (i == self || !IsFileType(hs.dirTable[i].dir_Type))
            continue;
        PetsciiToAscii(other, hs.dirTable[i].dir_Name, NAME_CHARS);
        if (Stricmp((CONST_STRPTR)other, (CONST_STRPTR)name) == 0)
            return 1;
    }
    return 0;
}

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
    BPTR lock = ResolveObject(res2, (BSTR)packet->dp_Arg2, SHARED_LOCK, &scratch, 0);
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
    char name[NAME_CHARS + 1];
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
