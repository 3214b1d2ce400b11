// Forbid/Permit and software interrupts. The lock that Forbid takes is the
// one that guards message lists and the progress of I/O requests, so code
// between Forbid and Permit sees them still.
#include <mutex>

#include "internal.h"

namespace host {

std::recursive_mutex &ExecLock()
{
    return Global<std::recursive_mutex>();
}

} // namespace host

VOID Forbid(VOID)
{
    host::TaskExtra &x = host::ExtraOf(host::Self());
    host::ExecLock().lock();
    x.forbidNest++;
}

VOID Permit(VOID)
{
    host::TaskExtra &x = host::ExtraOf(host::Self());
    if (x.forbidNest == 0)
        host::Fatal("Permit without Forbid");
    x.forbidNest--;
    host::ExecLock().unlock();
}

// On the host a software interrupt runs at once, on the calling thread.
VOID Cause(struct Interrupt *interrupt)
{
    if (interrupt == nullptr || interrupt->is_Code == nullptr)
        host::Fatal("Cause of an interrupt without code");
    interrupt->is_Code();
}
