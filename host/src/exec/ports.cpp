// Message ports. The message lists are guarded by the exec lock; the port's
// action (signal, software interrupt or nothing) is taken after the lock is
// released, so a device that completes a request under a lock of its own
// never waits for exec while exec waits for it.
#include <mutex>

#include "internal.h"
#include "private.h"

namespace {

// Queues the message and returns what the port asks to be done about it.
struct Action {
    UBYTE kind;
    APTR target;
    UBYTE sigBit;
};

Action Enqueue(struct MsgPort *port, struct Message *message, UBYTE type, const char *what)
{
    if (port == nullptr)
        host::Fatal("%s to no port", what);
    if (message->mn_Node.ln_Succ != nullptr)
        host::Fatal("%s of message %p, which is still queued on a port (its ln_Succ is set)", what,
                    static_cast<void *>(message));
    message->mn_Node.ln_Type = type;
    AddTail(&port->mp_MsgList, &message->mn_Node);
    return Action{static_cast<UBYTE>(port->mp_Flags & PF_ACTION), port->mp_SigTask, port->mp_SigBit};
}

void Act(const Action &action)
{
    switch (action.kind) {
    case PA_SIGNAL:
        Signal(static_cast<struct Task *>(action.target), 1UL << action.sigBit);
        break;
    case PA_SOFTINT:
        Cause(static_cast<struct Interrupt *>(action.target));
        break;
    default: // PA_IGNORE
        break;
    }
}

} // namespace

namespace host {

void CheckPortWaiter(struct MsgPort *port, const char *what)
{
    if ((port->mp_Flags & PF_ACTION) != PA_SIGNAL || port->mp_SigTask != Self())
        Fatal("%s on port %p, which does not signal the calling task", what, static_cast<void *>(port));
}

} // namespace host

struct MsgPort *CreateMsgPort(VOID)
{
    auto *port = static_cast<struct MsgPort *>(AllocMem(sizeof(struct MsgPort), MEMF_PUBLIC | MEMF_CLEAR));
    if (port == nullptr)
        return nullptr;
    BYTE sig = AllocSignal(-1);
    if (sig == -1) {
        FreeMem(port, sizeof(struct MsgPort));
        return nullptr;
    }
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = static_cast<UBYTE>(sig);
    port->mp_SigTask = host::Self();
    NewList(&port->mp_MsgList);
    port->mp_MsgList.lh_Type = NT_MESSAGE;
    return port;
}

VOID DeleteMsgPort(struct MsgPort *port)
{
    if (port == nullptr)
        return;
    FreeSignal(port->mp_SigBit);
    FreeMem(port, sizeof(struct MsgPort));
}

VOID PutMsg(struct MsgPort *port, struct Message *message)
{
    Action action;
    {
        std::lock_guard<std::recursive_mutex> guard(host::ExecLock());
        action = Enqueue(port, message, NT_MESSAGE, "PutMsg");
    }
    Act(action);
}

VOID ReplyMsg(struct Message *message)
{
    Action action;
    {
        std::lock_guard<std::recursive_mutex> guard(host::ExecLock());
        if (message->mn_ReplyPort == nullptr) {
            message->mn_Node.ln_Type = NT_FREEMSG;
            return;
        }
        action = Enqueue(message->mn_ReplyPort, message, NT_REPLYMSG, "ReplyMsg");
    }
    Act(action);
}

struct Message *GetMsg(struct MsgPort *port)
{
    std::lock_guard<std::recursive_mutex> guard(host::ExecLock());
    return reinterpret_cast<struct Message *>(RemHead(&port->mp_MsgList));
}

struct Message *WaitPort(struct MsgPort *port)
{
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(host::ExecLock());
            if (!IsListEmpty(&port->mp_MsgList))
                return reinterpret_cast<struct Message *>(port->mp_MsgList.lh_Head);
        }
        host::CheckPortWaiter(port, "WaitPort");
        Wait(1UL << port->mp_SigBit);
    }
}
