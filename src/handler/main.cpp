// The handler process: from the startup packet to the event loop.
#include <proto/exec.h>
#include <proto/dos.h>
#include <proto/utility.h>

#include "handler.h"
#include "handler_state.h"
#include "volume.h"

#ifdef __MORPHOS__
// Takes the startup packet, opens the libraries, parses the options and opens the devices, then
// publishes the handler's port and serves events without returning. A failure on the way goes
// through FailStart, which answers the packet, and the process ends.
#define VERSION_PLACE __attribute__((section(".text")))
#else
#define VERSION_PLACE
#endif
extern const char VersionTag[] __attribute__((used)) VERSION_PLACE = "$VER: tarnex.handler 1.0 (20.12.2026)";

// Releases libraries and port only, so devices must be closed before the call. handlerPort is
// reset before the reply because ReplyPacket hands it out in dp_Port.
static VOID FailStart(struct DosPacket *startup, LONG code)
{
    if (UtilityBase)
        CloseLibrary(UtilityBase);
    if (DOSBase)
        CloseLibrary(&DOSBase->dl_lib);
    if (hs.handlerPort != &hs.selfProcess->pr_MsgPort)
        DeleteMsgPort(hs.handlerPort);
    UtilityBase = NULL;
    DOSBase = NULL;
    hs.handlerPort = &hs.selfProcess->pr_MsgPort;
    ReplyPacket(startup, DOSFALSE, code);
}

VOID HandlerMain(VOID)
{
    hs.selfProcess = (struct Process *)FindTask(NULL);
    // Until a port of its own exists this makes FailStart delete nothing.
    hs.handlerPort = &hs.selfProcess->pr_MsgPort;

    WaitPort(&hs.selfProcess->pr_MsgPort);
    struct DosPacket *startup = NextPacket(&hs.selfProcess->pr_MsgPort);
    hs.deviceNode = (struct DeviceNode *)BADDR(startup->dp_Arg3);

    struct MsgPort *port = CreateMsgPort();
    if (!port) {
        FailStart(startup, ERROR_NO_FREE_STORE);
        return;
    }
    hs.handlerPort = port;

    DOSBase = (struct DosLibrary *)OpenLibrary("dos.library", 37);
    if (!DOSBase) {
        FailStart(startup, ERROR_NO_FREE_STORE);
        return;
    }
    UtilityBase = OpenLibrary("utility.library", 37);
    if (!UtilityBase) {
        FailStart(startup, ERROR_NO_FREE_STORE);
        return;
    }

    if (!ParseStartup((BPTR)startup->dp_Arg2)) {
        FailStart(startup, ERROR_REQUIRED_ARG_MISSING);
        return;
    }
    hs.deviceNode->dn_Startup = MKBADDR(hs.fssm);

    // The device name is a BSTR with a NUL after it: skipping the length byte, 16 for
    // "trackdisk.device", leaves a C string.
    const char *deviceName = (const char *)BADDR(hs.fssm->fssm_Device) + 1;
    LONG code = OpenDiskDevice(deviceName, hs.fssm->fssm_Unit, hs.fssm->fssm_Flags);
    if (code) {
        FailStart(startup, code);
        return;
    }
    code = OpenTimerAndChangeInt();
    if (code) {
        CloseDiskDevice();
        FailStart(startup, code);
        return;
    }

    hs.packetMask = 1UL << hs.handlerPort->mp_SigBit;
    hs.timerMask = 1UL << hs.timerPort->mp_SigBit;
    hs.changeMask = 1UL << hs.changeSigBit;
    hs.waitMask = hs.packetMask | hs.timerMask | hs.changeMask;
    // With dn_Task set, DOS sends later packets to this port instead of starting another process,
    // so it is set before the reply.
    hs.deviceNode->dn_Task = hs.handlerPort;
    startup->dp_Arg4 = (SIPTR)hs.handlerPort;

    // Packets arriving from here on wait at the port until EventLoop.
    ReplyPacket(startup, DOSTRUE, 0);

    LoadIconFile();
    MountVolume();
    EventLoop();
}
