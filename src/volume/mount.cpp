// Mounting the disk in the drive as a DOS volume, dismounting it, and taking
// a retained volume out of the DOS list once it is gone for good: when its
// last lock is released, or found idle.
#include <string.h>

#include <proto/exec.h>
#include <proto/dos.h>
#include <proto/utility.h>
#include <devices/input.h>
#include <devices/inputevent.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "volume.h"

#define VOLUME_DISK_TYPE 0x444F5300L /* 'DOS\0' */

VOID PostDiskEvent(LONG inserted)
{
    struct MsgPort *port = CreateMsgPort();
    if (!port)
        return;
    struct IOStdReq *req = (struct IOStdReq *)CreateIORequest(port, sizeof(struct IOStdReq));
    if (!req) {
        DeleteMsgPort(port);
        return;
    }
    if (OpenDevice("input.device", 0, (struct IORequest *)req, 0) != 0) {
        DeleteIORequest((struct IORequest *)req);
        DeleteMsgPort(port);
        return;
    }
    struct InputEvent event;
    memset(&event, 0, sizeof event);
    event.ie_Class = inserted ? IECLASS_DISKINSERTED : IECLASS_DISKREMOVED;
    req->io_Command = IND_WRITEEVENT;
    req->io_Data = &event;
    req->io_Length = sizeof event;
    DoIO((struct IORequest *)req);
    CloseDevice((struct IORequest *)req);
    DeleteIORequest((struct IORequest *)req);
    DeleteMsgPort(port);
}

// The record and its node leave together: nothing refers to the node once
// it is out of the DOS list, and a drive whose disks change all day must not
// keep one per disk. Called with the DOS list lock held.
static VOID FreeVolume(struct VolumeRecord *volume)
{
    struct DosList *node = volume->vr_DosList;
    RemDosEntry(node);
    Remove((struct Node *)volume);
    DropPendingCloses(volume);
    FreeVec(volume);
    FreeVec(node);
}

VOID RetireVolume(struct VolumeRecord *volume)
{
    AcquireDosList();
    // The volume goes only if it is still a retained record without locks
    // (AcquireDosList may have mounted it again or retired it already).
    LONG retire = 0;
    for (struct VolumeRecord *v = (struct VolumeRecord *)hs.volumeList.mlh_Head; v->vr_Succ; v = v->vr_Succ)
        if (v == volume) {
            retire = v->vr_LockList == 0 && v->vr_DosList->dol_Task == NULL;
            break;
        }
    if (retire)
        FreeVolume(volume);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    if (retire)
        PostDiskEvent(0);
}

VOID ReleaseLock(struct FileLock *lock)
{
    for (struct VolumeRecord *v = (struct VolumeRecord *)hs.volumeList.mlh_Head; v->vr_Succ; v = v->vr_Succ) {
        IPTR *link = &v->vr_LockList;
        while (*link && *link != (IPTR)lock)
            link = (IPTR *)&((struct FileLock *)*link)->fl_Link;
        if (!*link)
            continue;
        *link = (IPTR)lock->fl_Link;
        FreeVec(lock);
        // While the drive is inhibited a volume waits with closes to record
        // until the inhibit ends: its disk may be the one put back.
        if (v->vr_LockList == 0 && v->vr_DosList->dol_Task == NULL && !(hs.inhibited && HasPendingClose(v)))
            RetireVolume(v);
        return;
    }
}

VOID RetireIdleVolumes(VOID)
{
    // Each retirement takes the DOS list lock, which may change the list
    // (AcquireDosList): look again from the head after every one.
    for (;;) {
        struct VolumeRecord *idle = NULL;
        for (struct VolumeRecord *v = (struct VolumeRecord *)hs.volumeList.mlh_Head; v->vr_Succ; v = v->vr_Succ)
            if (v->vr_LockList == 0 && v->vr_DosList->dol_Task == NULL)
                idle = v;
        if (!idle)
            return;
        RetireVolume(idle);
    }
}

// The first retained record whose name matches the disk's, ignoring case.
static struct VolumeRecord *FindRetained(const char *name)
{
    for (struct VolumeRecord *v = (struct VolumeRecord *)hs.volumeList.mlh_Head; v->vr_Succ; v = v->vr_Succ)
        if (SameHostName((const char *)&v->vr_Name[1], name, 1))
            return v;
    return NULL;
}

// Both ways of mounting are entered with the DOS list lock held.
static VOID TakeOver(struct VolumeRecord *volume)
{
    hs.curDosList = volume->vr_DosList;
    hs.curVolume = volume;
    hs.curDosList->dol_Task = hs.handlerPort;
    hs.curDosList->dol_LockList = 0;
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    // Files still open from before the disk left may have taken sectors
    // whose BAM never reached the disk (it left within the write-back's
    // second): the files that recognise the disk mark their chains used
    // again before anything can allocate those sectors to another file.
    FindOpenFiles(volume);
    BuildListing(volume);
    PostDiskEvent(1);
}

static VOID CreateVolume(const char *name)
{
    struct VolumeRecord *volume = (struct VolumeRecord *)AllocVec(sizeof(struct VolumeRecord), MEMF_CLEAR);
    struct DosList *node = volume ? (struct DosList *)AllocVec(sizeof(struct DosList), MEMF_CLEAR) : NULL;
    if (!node) { // no memory for the record or for its node
        UnLockDosList(LDF_VOLUMES | LDF_WRITE);
        FreeVec(volume);
        IdleFlush();
        return;
    }
    node->dol_Type = DLT_VOLUME;
    node->dol_Task = hs.handlerPort;
    node->dol_DiskType = VOLUME_DISK_TYPE;
    node->dol_Name = MKBADDR(volume->vr_Name);
    size_t length = strlen(name);
    volume->vr_Name[0] = (UBYTE)length;
    memcpy(&volume->vr_Name[1], name, length);
    volume->vr_DosList = node;

    LONG added = AddDosEntry(node);
    if (added)
        AddHead((struct List *)&hs.volumeList, (struct Node *)volume);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);

    if (!added) {
        FreeVec(node);
        FreeVec(volume);
        IdleFlush();
        return;
    }
    hs.curDosList = node;
    hs.curVolume = volume;
    BuildListing(volume);
    PostDiskEvent(1);
    IdleFlush();
}

VOID MountVolume(VOID)
{
    if (!DiskInDrive()) {
        MotorOff();
        IdleFlush();
        return;
    }
    hs.diskPresent = 1;
    RefreshDiskState();
    hs.readOnly = hs.protectStatus != 0;

    hs.bam = ReadTS(BAM_TRACK, BAM_SECTOR);
    if (!hs.bam)
        return;
    RecountBam();
    if (((struct BamBlock *)hs.bam)->bam_Version != BAM_VERSION)
        hs.readOnly = 1;
    if (!LoadDirectory())
        return;

    char name[HOST_NAME_CHARS + 1];
    PetsciiToAscii(name, ((struct BamBlock *)hs.bam)->bam_DiskName, NAME_CHARS);
    AcquireDosList();
    // Looked up with the lock held (AcquireDosList): the volume this disk
    // would take over may have been retired meanwhile.
    struct VolumeRecord *retained = FindRetained(name);
    if (retained)
        TakeOver(retained);
    else
        CreateVolume(name);
}

VOID DismountVolume(VOID)
{
    hs.diskPresent = 0;
    if (!hs.curVolume)
        return;
    AcquireDosList();
    // Decided with the lock held (AcquireDosList): locks on the volume may
    // have come or gone meanwhile, or the volume been dismounted already.
    struct VolumeRecord *volume = hs.curVolume;
    if (volume) {
        if (volume->vr_LockList == 0) {
            FreeVolume(volume);
        } else {
            NoteOpenFiles();
            hs.curDosList->dol_Task = NULL;
            hs.curDosList->dol_LockList = (BPTR)volume->vr_LockList;
        }
        hs.curVolume = NULL;
        hs.curDosList = NULL;
    }
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    if (volume)
        PostDiskEvent(0);
}
