// The block device with its whole-disk cache, timer.device and the
// disk-change interrupt.
#include <proto/exec.h>
#include <dos/dos.h>

#include "format.h"
#include "handler.h"
#include "handler_state.h"

// Acquires and releases what the handler holds from exec and the drive: the whole-disk cache, the
// block device, timer.device and a signal raised on disk change. Each open function unwinds a
// partial start through its matching close function and returns a DOS error code, or 0 on success.
// OpenDiskDevice must run first, because the change interrupt's request is a copy of hs.diskReq;
// closing goes the other way round, since removing the interrupt still needs the open block
// device.
static const char ChangeIntName[] = "TARNEX";

#ifdef __MORPHOS__
#include <emul/emulinterface.h>
// MorphOS enters interrupt code as 68k code, so the native function has to be reached through this
// trap gate.
static const struct EmulLibEntry ChangeIntGate = {TRAP_LIBNR, 0, (void (*)(void))ChangeIntCode};
#endif

LONG OpenDiskDevice(CONST_STRPTR name, ULONG unit, ULONG flags)
{
    // hs.driveGeometry must be set before this and stay the same until CloseDiskDevice, which
    // computes the size for FreeMem from it again.
    hs.cache = (UBYTE *)AllocMem(GeometryImageSize(hs.driveGeometry, 0), MEMF_ANY);
    if (!hs.cache) {
        CloseDiskDevice();
        return ERROR_NO_FREE_STORE;
    }
    hs.diskPort = CreateMsgPort();
    // CreateIORequest returns NULL for a NULL port, so the one check below covers both
    // allocations.
    hs.diskReq = (struct IOExtTD *)CreateIORequest(hs.diskPort, sizeof(struct IOExtTD));
    if (!hs.diskReq) {
        CloseDiskDevice();
        return ERROR_NO_FREE_STORE;
    }
    hs.deviceOpen = OpenDevice(name, unit, (struct IORequest *)hs.diskReq, flags) == 0;
    if (!hs.deviceOpen) {
        CloseDiskDevice();
        return ERROR_DEVICE_NOT_MOUNTED;
    }
    return 0;
}

VOID CloseDiskDevice(VOID)
{
    // The flag, not the request, decides here: a request exists even when OpenDevice failed.
    if (hs.deviceOpen)
        CloseDevice((struct IORequest *)hs.diskReq);
    if (hs.diskReq)
        DeleteIORequest((struct IORequest *)hs.diskReq);
    if (hs.diskPort)
        DeleteMsgPort(hs.diskPort);
    if (hs.cache)
        FreeMem(hs.cache, GeometryImageSize(hs.driveGeometry, 0));
    hs.cache = NULL;
    hs.diskReq = NULL;
    hs.diskPort = NULL;
    hs.deviceOpen = 0;
}

LONG OpenTimerAndChangeInt(VOID)
{
    hs.timerPort = CreateMsgPort();
    hs.timerReq = (struct timerequest *)CreateIORequest(hs.timerPort, sizeof(struct timerequest));
    if (!hs.timerReq) {
        // changeSigBit must already be -1 here, or the cleanup would try to remove an interrupt
        // that was never added.
        CloseTimerAndChangeInt();
        return ERROR_NO_FREE_STORE;
    }
    hs.timerOpen = OpenDevice("timer.device", UNIT_VBLANK, (struct IORequest *)hs.timerReq, 0) == 0;
    if (!hs.timerOpen) {
        CloseTimerAndChangeInt();
        return ERROR_DEVICE_NOT_MOUNTED;
    }
    hs.changeSigBit = AllocSignal(-1);
    if (hs.changeSigBit == -1) {
        CloseTimerAndChangeInt();
        return ERROR_NO_FREE_STORE;
    }

    NewList((struct List *)&hs.volumeList);

    hs.changeInt.is_Node.ln_Type = NT_INTERRUPT;
    hs.changeInt.is_Node.ln_Pri = 0;
    hs.changeInt.is_Node.ln_Name = (char *)ChangeIntName;
    hs.changeInt.is_Data = NULL;
#ifdef __MORPHOS__
    hs.changeInt.is_Code = (VOID(*)(VOID)) & ChangeIntGate;
#else
    hs.changeInt.is_Code = ChangeIntCode;
#endif

    // A second request on the same device and unit, kept by the device for
    // as long as the interrupt is installed.
    CopyMem(hs.diskReq, &hs.changeReq, sizeof(struct IOExtTD));
    hs.changeReq.iotd_Req.io_Command = TD_ADDCHANGEINT;
    hs.changeReq.iotd_Req.io_Flags = 0;
    hs.changeReq.iotd_Req.io_Data = &hs.changeInt;
    hs.changeReq.iotd_Req.io_Length = sizeof(struct Interrupt);
    // SendIO, not DoIO: the device holds this request, so waiting for its reply would hang.
    SendIO((struct IORequest *)&hs.changeReq);
    return 0;
}

VOID CloseTimerAndChangeInt(VOID)
{
    // The interrupt goes before its signal bit is freed; otherwise a disk change could still
    // signal a bit that no longer belongs to the handler.
    if (hs.changeSigBit != -1) {
        hs.changeReq.iotd_Req.io_Command = TD_REMCHANGEINT;
        hs.changeReq.iotd_Req.io_Flags = 0;
        hs.changeReq.iotd_Req.io_Data = &hs.changeInt;
        hs.changeReq.iotd_Req.io_Length = sizeof(struct Interrupt);
        DoIO((struct IORequest *)&hs.changeReq);
    }
    FreeSignal(hs.changeSigBit);
    if (hs.timerOpen) {
        // The request must be idle before its device is closed. This drops a pending directory
        // write instead of carrying it out.
        CancelDirWrite();
        CloseDevice((struct IORequest *)hs.timerReq);
    }
    if (hs.timerReq)
        DeleteIORequest((struct IORequest *)hs.timerReq);
    if (hs.timerPort)
        DeleteMsgPort(hs.timerPort);
    hs.changeSigBit = -1;
    hs.timerPort = NULL;
    hs.timerReq = NULL;
    hs.timerOpen = 0;
}

// Runs in the block device's interrupt context: only signal the handler.
VOID ChangeIntCode(VOID)
{
    Signal(&hs.selfProcess->pr_Task, 1UL << hs.changeSigBit);
}
