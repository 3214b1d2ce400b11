// I/O requests. A request is in progress from DoIO/SendIO until its device
// completes it: its ln_Type is NT_MESSAGE for that time, and the exec lock
// guards that state, so CheckIO, WaitIO and AbortIO can run while another
// thread (the timer's, or a test moving the clock) completes the request.
// Exec never calls into a device while it holds the exec lock.
#include <mutex>

#include "internal.h"
#include "private.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool InProgress(struct IORequest *ior)
{
    return ior->io_Message.mn_Node.ln_Type == NT_MESSAGE;
}

// Marks the request in progress. One that is still queued on a port (its
// reply not yet taken back) would be linked into two lists at once.
void Start(struct IORequest *ior, UBYTE flags, const char *what)
{
    Guard guard(host::ExecLock());
    if (ior->io_Message.mn_Node.ln_Succ != nullptr)
        host::Fatal("%s of request %p, which is still queued on its reply port (take it back with WaitIO or "
                    "GetMsg first)",
                    what, static_cast<void *>(ior));
    ior->io_Flags = flags;
    ior->io_Message.mn_Node.ln_Type = NT_MESSAGE;
}

} // namespace

namespace host {

void CompleteIO(struct IORequest *ior)
{
    {
        Guard guard(ExecLock());
        if (!InProgress(ior))
            Fatal("CompleteIO of request %p, which is not in progress", static_cast<void *>(ior));
        if (ior->io_Flags & IOF_QUICK) {
            ior->io_Message.mn_Node.ln_Type = NT_REPLYMSG;
            return;
        }
    }
    ReplyMsg(&ior->io_Message);
}

} // namespace host

struct IORequest *CreateIORequest(struct MsgPort *port, ULONG size)
{
    if (port == nullptr)
        return nullptr;
    if (size < sizeof(struct IORequest) || size > 0xFFFF)
        host::Fatal("CreateIORequest of %lu bytes", static_cast<unsigned long>(size));
    auto *ior = static_cast<struct IORequest *>(AllocMem(size, MEMF_PUBLIC | MEMF_CLEAR));
    if (ior == nullptr)
        return nullptr;
    ior->io_Message.mn_Node.ln_Type = NT_REPLYMSG; // counts as done until it is sent
    ior->io_Message.mn_ReplyPort = port;
    ior->io_Message.mn_Length = static_cast<UWORD>(size);
    return ior;
}

VOID DeleteIORequest(struct IORequest *ioRequest)
{
    if (ioRequest == nullptr)
        return;
    {
        Guard guard(host::ExecLock());
        if (InProgress(ioRequest))
            host::Fatal("DeleteIORequest of request %p, which is still in progress", static_cast<void *>(ioRequest));
    }
    FreeMem(ioRequest, ioRequest->io_Message.mn_Length);
}

BYTE DoIO(struct IORequest *ioRequest)
{
    host::DeviceImpl *impl = host::ImplOf(ioRequest, "DoIO");
    Start(ioRequest, IOF_QUICK, "DoIO");
    impl->BeginIO(ioRequest);
    // The device clears IOF_QUICK, on this thread, when it keeps the request.
    if ((ioRequest->io_Flags & IOF_QUICK) == 0)
        return WaitIO(ioRequest);
    {
        Guard guard(host::ExecLock());
        if (InProgress(ioRequest))
            host::Fatal("DoIO: the device kept request %p with IOF_QUICK still set", static_cast<void *>(ioRequest));
    }
    return ioRequest->io_Error;
}

VOID SendIO(struct IORequest *ioRequest)
{
    host::DeviceImpl *impl = host::ImplOf(ioRequest, "SendIO");
    {
        Guard guard(host::ExecLock());
        if (InProgress(ioRequest))
            host::Fatal("SendIO of request %p, which is still in progress", static_cast<void *>(ioRequest));
    }
    Start(ioRequest, 0, "SendIO");
    impl->BeginIO(ioRequest);
}

struct IORequest *CheckIO(struct IORequest *ioRequest)
{
    Guard guard(host::ExecLock());
    if ((ioRequest->io_Flags & IOF_QUICK) == 0 && InProgress(ioRequest))
        return nullptr;
    return ioRequest;
}

BYTE WaitIO(struct IORequest *ioRequest)
{
    for (;;) {
        struct MsgPort *port;
        {
            Guard guard(host::ExecLock());
            if ((ioRequest->io_Flags & IOF_QUICK) || !InProgress(ioRequest)) {
                // Take the reply back from the port, unless the caller has.
                if (ioRequest->io_Message.mn_Node.ln_Succ != nullptr)
                    Remove(&ioRequest->io_Message.mn_Node);
                return ioRequest->io_Error;
            }
            port = ioRequest->io_Message.mn_ReplyPort;
        }
        if (port == nullptr)
            host::Fatal("WaitIO of request %p, which has no reply port", static_cast<void *>(ioRequest));
        host::CheckPortWaiter(port, "WaitIO");
        Wait(1UL << port->mp_SigBit);
    }
}

LONG AbortIO(struct IORequest *ioRequest)
{
    host::DeviceImpl *impl = host::ImplOf(ioRequest, "AbortIO");
    bool inProgress;
    {
        Guard guard(host::ExecLock());
        inProgress = InProgress(ioRequest);
    }
    // The device ignores a request that completes meanwhile.
    if (inProgress)
        impl->AbortIO(ioRequest);
    return 0;
}
