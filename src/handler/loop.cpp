// The event loop and the packet pass.
#include <proto/exec.h>
#include <proto/dos.h>

#include "disk.h"
#include "format.h"
#include "handler.h"
#include "handler_state.h"
#include "volume.h"

struct DosPacket *NextPacket(struct MsgPort *port)
{
    struct Message *message = GetMsg(port);
    return message ? (struct DosPacket *)message->mn_Node.ln_Name : NULL;
}

VOID ReplyPacket(struct DosPacket *packet, SIPTR res1, SIPTR res2)
{
    struct MsgPort *replyTo = packet->dp_Port;
    packet->dp_Port = hs.handlerPort;
    packet->dp_Res1 = res1;
    packet->dp_Res2 = res2;
    PutMsg(replyTo, packet->dp_Link);
}

// While inhibited only these packets reach their operations. Releasing a
// lock or closing a file cannot wait: UnLock has no result to report a
// refusal with, and a lock that stays keeps its volume for ever.
static BOOL ServedWhileInhibited(LONG type)
{
    return type == ACTION_INHIBIT || type == ACTION_DISK_INFO || type == ACTION_FORMAT ||
           type == ACTION_FREE_LOCK || type == ACTION_END;
}

static BOOL FailsWithMinusOne(LONG type)
{
    return type == ACTION_READ || type == ACTION_WRITE || type == ACTION_SEEK || type == ACTION_SET_FILE_SIZE;
}

VOID ServePackets(VOID)
{
    struct DosPacket *packet;
    while ((packet = NextPacket(hs.handlerPort)) != NULL) {
        hs.requesterPort = packet->dp_Port;
        SIPTR res1 = 0;
        SIPTR res2 = 0;
        if (hs.inhibited && !ServedWhileInhibited(packet->dp_Type)) {
            // Refused with the packet's own failure value: a read answered
            // 0 would pass for the end of the file, a seek answered 0 for
            // a success.
            res1 = FailsWithMinusOne(packet->dp_Type) ? -1 : 0;
            res2 = ERROR_NOT_A_DOS_DISK;
        } else
            DispatchPacket(packet, &res1, &res2);
        ReplyPacket(packet, res1, res2);
    }
}

VOID EventLoop(VOID)
{
    for (;;) {
        ULONG pending = SetSignal(0, 0);
        if (!(pending & hs.waitMask) && ReadAheadStep() == 0)
            continue;

        ULONG received = Wait(hs.waitMask);
        if (received & hs.packetMask)
            ServePackets();
        if (received & hs.timerMask)
            WriteDirectory();
        // A change that the last mount already saw (its signal came while
        // the previous change was being dealt with) is no change: handling
        // it again would drop what packets changed on the disk since.
        if ((received & hs.changeMask) && !hs.inhibited && DiskChanged()) {
            CancelDirWrite(); // the disk is gone: its changes must not reach the next one
            DismountVolume();
            MountVolume();
        }
    }
}
