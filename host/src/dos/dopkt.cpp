// DoPkt: a synchronous packet from the calling task to a handler's port. The
// handler answers by putting the packet's message on dp_Port.
#include <proto/dos.h>
#include <proto/exec.h>

#include "dos_internal.h"
#include "internal.h"

namespace host {

// Sends a packet to a port and blocks until that same packet comes back, then turns its two
// results into a return value and IoErr. DoPkt allocates and fills the packet, this function
// chooses the reply port and waits on it, and DoPkt frees the packet afterwards.
bool PacketRoundTrip(struct MsgPort *port, struct StandardPacket *packet)
{
    struct Task *me = Self();
    struct MsgPort *reply;
    bool own = me->tc_Node.ln_Type != NT_PROCESS;
    if (own) {
        reply = CreateMsgPort();
        if (reply == nullptr)
            return false;
    } else {
        reply = &reinterpret_cast<struct Process *>(me)->pr_MsgPort;
    }
    packet->sp_Msg.mn_ReplyPort = reply;
    // Must be set before PutMsg, since the handler may answer as soon as it has the packet.
    packet->sp_Pkt.dp_Port = reply;
    PutMsg(port, &packet->sp_Msg);
    for (;;) {
        WaitPort(reply);
        struct Message *msg = GetMsg(reply);
        if (msg == &packet->sp_Msg)
            break;
        if (msg != nullptr)
            Fatal("a message other than the packet sent arrived on the reply port of DoPkt");
    }
    if (own)
        DeleteMsgPort(reply);
    return true;
}

} // namespace host

SIPTR DoPkt(struct MsgPort *port, LONG action, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR arg5)
{
    if (port == nullptr) {
        SetIoErr(ERROR_DEVICE_NOT_MOUNTED);
        return DOSFALSE;
    }
    auto *sp = static_cast<struct StandardPacket *>(AllocDosObject(DOS_STDPKT, nullptr));
    if (sp == nullptr) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return DOSFALSE;
    }
    struct DosPacket &p = sp->sp_Pkt;
    p.dp_Type = action;
    p.dp_Arg1 = arg1;
    p.dp_Arg2 = arg2;
    p.dp_Arg3 = arg3;
    p.dp_Arg4 = arg4;
    p.dp_Arg5 = arg5;
    // False is returned only before PutMsg, so no handler holds the packet and it can be freed
    // here.
    if (!host::PacketRoundTrip(port, sp)) {
        FreeDosObject(DOS_STDPKT, sp);
        SetIoErr(ERROR_NO_FREE_STORE);
        return DOSFALSE;
    }
    // p refers into sp, so both results are taken out before the packet is freed.
    SIPTR res1 = p.dp_Res1;
    SetIoErr(static_cast<LONG>(p.dp_Res2));
    FreeDosObject(DOS_STDPKT, sp);
    return res1;
}
