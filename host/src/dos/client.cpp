// The client side of the handler protocol for tests and tools: starting a
// handler as DOS does for a mount entry, the records clients hand to it, and
// packets sent one by one and collected later.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <host/client.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "dos_internal.h"
#include "internal.h"

namespace {

// Handlers are started and then driven through packets whose fate is tracked in one shared, locked
// record. HostStartHandler lists a DeviceNode, starts the task and blocks until the startup packet
// is answered. HostSendPacket registers a packet under its sending task and posts it;
// HostWaitPacket, in that same task, drains the task's port through Collect, which marks each
// answer; HostFreePacket accepts the packet only after that. HostDoPacket runs the three in order.
// Misuse and lack of memory end in host::Fatal, not in an error return.
struct Launch {
    VOID (*entry)(VOID);
};

void RunHandler(void *data)
{
    auto *launch = static_cast<Launch *>(data);
    // Copied out and freed before the call, so the record is released even if the handler's entry
    // never returns.
    VOID (*entry)(VOID) = launch->entry;
    delete launch;
    entry();
}

// Each task that sends packets has one client port (kept for the task's life);
// every packet not yet freed is listed with the task that sent it and
// whether its answer has been collected.
struct Sent {
    struct Task *task;
    bool answered;
};

struct Clients {
    // Guards the members below. It is dropped before PutMsg and WaitPort, so a sleeping task does
    // not hold up the others.
    std::mutex lock;
    std::map<struct Task *, struct MsgPort *> ports;
    std::map<struct HostPacket *, Sent> packets;
    ULONG answers = 0;
    std::vector<struct HostHandler *> handlers; // kept for the program's life
};

Clients &State()
{
    return host::Global<Clients>();
}

// Lookup and insertion take the lock separately. No second port can slip in between, because
// callers pass host::Self() and so a task adds an entry only for itself.
struct MsgPort *ClientPort(struct Task *me)
{
    Clients &c = State();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.ports.find(me);
        if (it != c.ports.end())
            return it->second;
    }
    // Made by the task itself, so the port's signal is the task's own.
    struct MsgPort *port = CreateMsgPort();
    if (port == nullptr)
        host::Fatal("no client port for the packets of task %p", static_cast<void *>(me));
    std::lock_guard<std::mutex> guard(c.lock);
    c.ports[me] = port;
    return port;
}

// Takes one answer off the client port and marks its packet.
void Collect(struct Task *me, struct Message *msg)
{
    // The cast relies on the message being the very start of HostPacket. The address is looked up
    // in the map before anything is written through it, so a stray message stops the program
    // instead of being overwritten.
    auto *packet = reinterpret_cast<struct HostPacket *>(msg);
    Clients &c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.packets.find(packet);
    if (it != c.packets.end() && it->second.answered)
        host::Fatal("packet %p (type %ld) was answered twice", static_cast<void *>(packet),
                    static_cast<long>(packet->hp_Packet.sp_Pkt.dp_Type));
    if (it == c.packets.end() || it->second.task != me)
        host::Fatal("message %p on a client port is no packet of this task", static_cast<void *>(msg));
    it->second.answered = true;
    packet->hp_Answered = TRUE;
    // Counts across all tasks from 1, in the order answers are collected, which between tasks can
    // differ from the order handlers replied. 0 means not collected yet.
    packet->hp_AnswerOrder = ++c.answers;
}

// The memory is zeroed, and callers rely on it: fields they do not set, such as hp_Answered in a
// new packet, start as 0.
APTR AllocOrDie(ULONG size, const char *what)
{
    APTR p = AllocVec(size, MEMF_PUBLIC | MEMF_CLEAR);
    if (p == nullptr)
        host::Fatal("no memory for %s", what);
    return p;
}

} // namespace

BSTR HostAllocBSTR(CONST_STRPTR s)
{
    size_t len = std::strlen(s);
    if (len > 255)
        host::Fatal("a BSTR holds at most 255 characters, not %lu", static_cast<unsigned long>(len));
    // One byte for the length and one for a closing NUL: "DF0" takes 5 bytes, 3 'D' 'F' '0' 0. The
    // length byte is why 255 is the limit.
    auto *b = static_cast<UBYTE *>(AllocOrDie(static_cast<ULONG>(len + 2), "a BSTR"));
    // A BPTR is the address divided by 4, so an address with either low bit set could not be
    // recovered from it.
    if ((reinterpret_cast<IPTR>(b) & 3) != 0)
        host::Fatal("AllocVec gave %p, which no BPTR can reach", static_cast<void *>(b));
    b[0] = static_cast<UBYTE>(len);
    std::memcpy(b + 1, s, len + 1);
    return MKBADDR(b);
}

VOID HostFreeBSTR(BSTR bstr)
{
    FreeVec(BADDR(bstr));
}

struct FileHandle *HostAllocFileHandle(VOID)
{
    auto *fh = static_cast<struct FileHandle *>(AllocDosObject(DOS_FILEHANDLE, nullptr));
    if (fh == nullptr)
        host::Fatal("no memory for a FileHandle");
    return fh;
}

VOID HostFreeFileHandle(struct FileHandle *fh)
{
    FreeDosObject(DOS_FILEHANDLE, fh);
}

struct FileInfoBlock *HostAllocFIB(VOID)
{
    auto *fib = static_cast<struct FileInfoBlock *>(AllocDosObject(DOS_FIB, nullptr));
    if (fib == nullptr)
        host::Fatal("no memory for a FileInfoBlock");
    return fib;
}

VOID HostFreeFIB(struct FileInfoBlock *fib)
{
    FreeDosObject(DOS_FIB, fib);
}

// AllocDosObject has no type for this record, so it comes from AllocVec and must go back through
// HostFreeInfoData, not FreeDosObject.
struct InfoData *HostAllocInfoData(VOID)
{
    return static_cast<struct InfoData *>(AllocOrDie(sizeof(struct InfoData), "an InfoData"));
}

VOID HostFreeInfoData(struct InfoData *info)
{
    FreeVec(info);
}

// Returns a record even when the handler refuses the startup, so the caller has to look at
// hh_Res1. A null startup gives 0 in both dn_Startup and dp_Arg2.
struct HostHandler *HostStartHandler(VOID (*entry)(VOID), CONST_STRPTR deviceName, CONST_STRPTR startup)
{
    auto *node = static_cast<struct DeviceNode *>(AllocOrDie(sizeof(struct DeviceNode), "a DeviceNode"));
    node->dn_Type = DLT_DEVICE;
    node->dn_Name = HostAllocBSTR(deviceName);
    BSTR startupValue = startup != nullptr ? HostAllocBSTR(startup) : 0;
    node->dn_Startup = startupValue;
    // Fails if a device or assign already has this name in any case, or if HostFailAddDosEntry has
    // asked for a failure.
    if (AddDosEntry(reinterpret_cast<struct DosList *>(node)) == DOSFALSE)
        host::Fatal("the DOS list refused the device %s (error %ld)", deviceName, static_cast<long>(IoErr()));

    // RunHandler takes over the Launch and deletes it.
    struct Task *task = host::StartTask(deviceName, true, true, RunHandler, new Launch{entry});
    auto *proc = reinterpret_cast<struct Process *>(task);

    auto *sp = static_cast<struct StandardPacket *>(AllocDosObject(DOS_STDPKT, nullptr));
    if (sp == nullptr)
        host::Fatal("no memory for the startup packet");
    sp->sp_Pkt.dp_Type = ACTION_STARTUP;
    sp->sp_Pkt.dp_Arg2 = static_cast<SIPTR>(startupValue);
    sp->sp_Pkt.dp_Arg3 = static_cast<SIPTR>(MKBADDR(node));
    // Blocks until the handler answers; one that never replies to its startup packet hangs the
    // caller here.
    if (!host::PacketRoundTrip(&proc->pr_MsgPort, sp))
        host::Fatal("no reply port for the startup packet");

    auto *h = new HostHandler{};
    h->hh_Process = proc;
    h->hh_Node = node;
    h->hh_Startup = startupValue;
    // The answer lives in the packet's own fields, so it is copied out before the packet is freed.
    h->hh_Res1 = sp->sp_Pkt.dp_Res1;
    h->hh_Res2 = sp->sp_Pkt.dp_Res2;
    h->hh_ReplyPort = sp->sp_Pkt.dp_Port;
    h->hh_Arg4 = sp->sp_Pkt.dp_Arg4;
    FreeDosObject(DOS_STDPKT, sp);
    Clients &c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.handlers.push_back(h);
    return h;
}

struct HostPacket *HostSendPacket(struct MsgPort *port, LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4)
{
    if (port == nullptr)
        host::Fatal("HostSendPacket to no port");
    struct Task *me = host::Self();
    struct MsgPort *reply = ClientPort(me);
    auto *packet = static_cast<struct HostPacket *>(AllocOrDie(sizeof(struct HostPacket), "a packet"));
    struct StandardPacket &sp = packet->hp_Packet;
    // Message and packet point at each other, as AllocDosObject arranges for DOS_STDPKT; here it
    // is done by hand because the packet sits inside a larger HostPacket.
    sp.sp_Msg.mn_Node.ln_Name = reinterpret_cast<char *>(&sp.sp_Pkt);
    sp.sp_Msg.mn_Length = sizeof(struct StandardPacket);
    sp.sp_Msg.mn_ReplyPort = reply;
    sp.sp_Pkt.dp_Link = &sp.sp_Msg;
    sp.sp_Pkt.dp_Port = reply;
    sp.sp_Pkt.dp_Type = type;
    sp.sp_Pkt.dp_Arg1 = arg1;
    sp.sp_Pkt.dp_Arg2 = arg2;
    sp.sp_Pkt.dp_Arg3 = arg3;
    sp.sp_Pkt.dp_Arg4 = arg4;
    {
        Clients &c = State();
        std::lock_guard<std::mutex> guard(c.lock);
        c.packets[packet] = Sent{me, false};
    }
    PutMsg(port, &sp.sp_Msg);
    return packet;
}

VOID HostWaitPacket(struct HostPacket *packet)
{
    struct Task *me = host::Self();
    {
        Clients &c = State();
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.packets.find(packet);
        if (it == c.packets.end())
            host::Fatal("HostWaitPacket of %p, which is no packet sent", static_cast<void *>(packet));
        // The answer goes to the sender's port, so any other task would wait on its own port for
        // something that never comes there.
        if (it->second.task != me)
            host::Fatal("HostWaitPacket of packet %p by a task that did not send it", static_cast<void *>(packet));
    }
    struct MsgPort *port = ClientPort(me);
    // Takes every answer that has arrived, not just the one wanted. With A and B sent and A
    // answered first, waiting for B marks A as 1 and B as 2, and a later wait for A returns at
    // once.
    while (!packet->hp_Answered) {
        WaitPort(port);
        while (struct Message *msg = GetMsg(port))
            Collect(me, msg);
    }
}

VOID HostFreePacket(struct HostPacket *packet)
{
    if (packet == nullptr)
        return;
    {
        Clients &c = State();
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.packets.find(packet);
        // Answered here means collected: a packet the handler has replied to but nobody has waited
        // for is still refused, since its message may be on the port.
        if (it != c.packets.end() && !it->second.answered)
            host::Fatal("HostFreePacket of packet %p, which the handler has not answered", static_cast<void *>(packet));
        // Erased before the memory is released. The other way round, another task could be given
        // the same address, register it, and lose its entry here.
        if (it != c.packets.end())
            c.packets.erase(it);
    }
    FreeVec(packet);
}

SIPTR HostDoPacket(struct MsgPort *port, LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR *res2)
{
    struct HostPacket *packet = HostSendPacket(port, type, arg1, arg2, arg3, arg4);
    HostWaitPacket(packet);
    // Both results are read before HostFreePacket releases the packet. The second goes only to
    // res2, which may be null; IoErr is not set from it.
    SIPTR res1 = packet->hp_Packet.sp_Pkt.dp_Res1;
    if (res2 != nullptr)
        *res2 = packet->hp_Packet.sp_Pkt.dp_Res2;
    HostFreePacket(packet);
    return res1;
}
