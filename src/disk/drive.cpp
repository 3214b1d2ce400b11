// The drive itself rather than its blocks: whether a disk is in it and which,
// the motor, and the flush that stops the motor once the disk is quiet.
#include <proto/exec.h>
#include <devices/trackdisk.h>

#include "disk.h"
#include "handler_state.h"

VOID MotorOff(VOID)
{
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = TD_MOTOR;
    io->io_Flags = 0;
    io->io_Length = 0;
    DoIO((struct IORequest *)io);
}

// A status command the device answers in io_Actual.
static ULONG AskDevice(UWORD command)
{
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = command;
    io->io_Flags = IOF_QUICK;
    DoIO((struct IORequest *)io);
    return io->io_Actual;
}

LONG DiskChanged(VOID)
{
    return AskDevice(TD_CHANGENUM) != hs.changeCount;
}

LONG DiskInDrive(VOID)
{
    return AskDevice(TD_CHANGESTATE) == 0;
}

// The disk's geometry by the device's size of it: the drive's own
// (TRACKS) when the device tells none, tells one no geometry has, or tells a
// disk larger than the cache.
static const struct DiskGeometry *AskGeometry(VOID)
{
    struct DriveGeometry geometry;
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = TD_GETGEOMETRY;
    io->io_Flags = IOF_QUICK;
    io->io_Data = &geometry;
    io->io_Length = sizeof geometry;
    if (DoIO((struct IORequest *)io) != 0 || geometry.dg_SectorSize != BLOCK_SIZE)
        return hs.driveGeometry;
    const struct DiskGeometry *found = GeometryOfBlocks(geometry.dg_TotalSectors);
    return found && found->geo_Blocks <= hs.driveGeometry->geo_Blocks ? found : hs.driveGeometry;
}

VOID RefreshDiskState(VOID)
{
    hs.scanDone = hs.autoScan ? 0 : 1;
    for (LONG block = 0; block < MAX_BLOCKS; block++)
        hs.blockState[block] = BLOCK_UNREAD;
    hs.abortAll = 0;
    hs.scanPos = BAM_BLOCK;
    hs.ignoreAll = 0;

    hs.changeCount = AskDevice(TD_CHANGENUM);

    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = ETD_CLEAR;
    io->io_Flags = IOF_QUICK;
    hs.diskReq->iotd_Count = hs.changeCount;
    DoIO((struct IORequest *)io);

    hs.protectStatus = AskDevice(TD_PROTSTATUS);
    hs.geometry = AskGeometry();
}

VOID IdleFlush(VOID)
{
    if (!hs.scanDone)
        return;
    // A pending write-back calls this again once it has run. Its timer may
    // have run out with the write-back still waiting for its turn: until it
    // has run, the disk's BAM and directory lag behind its files.
    if (hs.dirWritePending || !CheckIO((struct IORequest *)hs.timerReq))
        return;
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = ETD_UPDATE;
    io->io_Flags = 0;
    hs.diskReq->iotd_Count = hs.changeCount;
    DoIO((struct IORequest *)io);
    MotorOff();
}
