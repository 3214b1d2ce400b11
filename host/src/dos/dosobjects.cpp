// AllocDosObject/FreeDosObject: the records DOS hands out, from AllocVec so
// that they are counted with the task that asked for them.
#include <proto/dos.h>
#include <proto/exec.h>

#include "internal.h"

namespace {

ULONG SizeOf(ULONG type)
{
    switch (type) {
    case DOS_FILEHANDLE:
        return sizeof(struct FileHandle);
    case DOS_FIB:
        return sizeof(struct FileInfoBlock);
    case DOS_STDPKT:
        return sizeof(struct StandardPacket);
    case DOS_RDARGS:
        return sizeof(struct RDArgs);
    default:
        return 0;
    }
}

} // namespace

// Tags are not looked at: none of the types served here takes one.
APTR AllocDosObject(ULONG type, const struct TagItem *tags)
{
    (void)tags;
    ULONG size = SizeOf(type);
    if (size == 0)
        return nullptr;
    APTR object = AllocVec(size, MEMF_PUBLIC | MEMF_CLEAR);
    if (object != nullptr && type == DOS_STDPKT) {
        auto *sp = static_cast<struct StandardPacket *>(object);
        sp->sp_Msg.mn_Node.ln_Name = reinterpret_cast<char *>(&sp->sp_Pkt);
        sp->sp_Msg.mn_Length = sizeof(struct StandardPacket);
        sp->sp_Pkt.dp_Link = &sp->sp_Msg;
    }
    return object;
}

VOID FreeDosObject(ULONG type, APTR ptr)
{
    if (ptr == nullptr)
        return;
    if (SizeOf(type) == 0)
        host::Fatal("FreeDosObject of %p with type %lu, which AllocDosObject never makes", ptr,
                    static_cast<unsigned long>(type));
    FreeVec(ptr);
}
