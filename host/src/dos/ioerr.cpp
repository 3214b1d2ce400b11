// IoErr/SetIoErr: the calling task's secondary result. A process keeps it in
// pr_Result2, where the platform's own code looks for it; every host task
// record is a full Process, so a plain task keeps its value in the same place
// and nobody else touches it.
#include <proto/dos.h>

#include "internal.h"

namespace {

struct Process *Me()
{
    return reinterpret_cast<struct Process *>(host::Self());
}

} // namespace

LONG IoErr(VOID)
{
    return static_cast<LONG>(Me()->pr_Result2);
}

LONG SetIoErr(LONG result)
{
    struct Process *me = Me();
    LONG old = static_cast<LONG>(me->pr_Result2);
    me->pr_Result2 = result;
    return old;
}
