// The DOS list: DosList nodes chained by dol_Next BPTRs behind a head node,
// and the lock that guards it.
//
// The lock is one read/write lock for devices, volumes and assigns alike,
// held by tasks: LDF_WRITE excludes every other task, LDF_READ admits other
// readers, and a task may take it again in either mode while it holds it (its
// holds are counted). A task that has to wait for it sleeps in Wait on
// SIGF_SINGLE, as with an exec semaphore, so a blocked task is quiescent.
//
// AddDosEntry and RemDosEntry take the write lock themselves, so callers may
// call them with or without holding it; NextDosEntry and FindDosEntry must be
// called with the lock held.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>

#include "dos_internal.h"
#include "internal.h"

namespace {

struct Holds {
    ULONG reads = 0;
    ULONG writes = 0;
};

struct DosListState {
    std::mutex lock;            // guards everything here and every dol_Next
    struct DosList head{};      // dol_Next is the first node
    std::map<struct Task *, Holds> holders;
    std::set<struct Task *> waiting;
    LONG failAdds = 0;          // HostFailAddDosEntry
};

DosListState &State()
{
    return host::Global<DosListState>();
}

struct DosList *Next(struct DosList *node)
{
    return static_cast<struct DosList *>(BADDR(node->dol_Next));
}

bool Grantable(const DosListState &s, struct Task *me, bool write)
{
    for (const auto &[task, holds] : s.holders) {
        if (task == me)
            continue;
        if (write || holds.writes != 0)
            return false;
    }
    return true;
}

void Grant(DosListState &s, struct Task *me, bool write)
{
    Holds &h = s.holders[me];
    if (write)
        h.writes++;
    else
        h.reads++;
}

bool HeldBy(const DosListState &s, struct Task *me)
{
    return s.holders.count(me) != 0;
}

bool Matches(const struct DosList *node, ULONG flags)
{
    switch (node->dol_Type) {
    case DLT_DEVICE:
        return (flags & LDF_DEVICES) != 0;
    case DLT_VOLUME:
        return (flags & LDF_VOLUMES) != 0;
    case DLT_DIRECTORY:
    case DLT_LATE:
    case DLT_NONBINDING:
        return (flags & LDF_ASSIGNS) != 0;
    default:
        return false;
    }
}

} // namespace

namespace host {

bool BstrEqualsNoCase(BSTR bstr, const char *name, size_t length)
{
    const auto *b = static_cast<const UBYTE *>(BADDR(bstr));
    if (b == nullptr || b[0] != length)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (ToLower(b[1 + i]) != ToLower(static_cast<UBYTE>(name[i])))
            return false;
    }
    return true;
}

} // namespace host

struct DosList *AttemptLockDosList(ULONG flags)
{
    struct Task *me = host::Self();
    DosListState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    bool write = (flags & LDF_WRITE) != 0;
    if (!Grantable(s, me, write))
        return nullptr;
    Grant(s, me, write);
    return &s.head;
}

struct DosList *LockDosList(ULONG flags)
{
    struct Task *me = host::Self();
    DosListState &s = State();
    bool write = (flags & LDF_WRITE) != 0;
    bool waited = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (Grantable(s, me, write)) {
                s.waiting.erase(me);
                Grant(s, me, write);
                break;
            }
            s.waiting.insert(me);
        }
        // A release between the check and the Wait leaves the signal pending,
        // so it is not lost.
        Wait(SIGF_SINGLE);
        waited = true;
    }
    if (waited)
        SetSignal(0, SIGF_SINGLE); // a wake-up for a turn already taken
    return &s.head;
}

VOID UnLockDosList(ULONG flags)
{
    struct Task *me = host::Self();
    DosListState &s = State();
    std::set<struct Task *> wake;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.holders.find(me);
        bool write = (flags & LDF_WRITE) != 0;
        ULONG *count = it == s.holders.end() ? nullptr : write ? &it->second.writes : &it->second.reads;
        if (count == nullptr || *count == 0)
            host::Fatal("UnLockDosList(%#lx) by a task that does not hold the DOS list %s", static_cast<unsigned long>(flags),
                        write ? "for writing" : "for reading");
        --*count;
        if (it->second.reads == 0 && it->second.writes == 0)
            s.holders.erase(it);
        // Dropping a write hold may admit readers even while a read hold
        // stays; every waiter checks again.
        wake.swap(s.waiting);
    }
    for (struct Task *t : wake)
        Signal(t, SIGF_SINGLE);
}

LONG AddDosEntry(struct DosList *dlist)
{
    if ((reinterpret_cast<IPTR>(dlist) & 3) != 0)
        host::Fatal("AddDosEntry of %p, which no BPTR can reach", static_cast<void *>(dlist));
    LockDosList(LDF_ALL | LDF_WRITE);
    LONG result = DOSTRUE;
    {
        DosListState &s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        const UBYTE *name = static_cast<const UBYTE *>(BADDR(dlist->dol_Name));
        for (struct DosList *n = Next(&s.head); n != nullptr; n = Next(n)) {
            if (n == dlist)
                host::Fatal("AddDosEntry of %p, which is in the DOS list already", static_cast<void *>(dlist));
        }
        if (s.failAdds != 0) {
            if (s.failAdds > 0)
                s.failAdds--;
            result = DOSFALSE;
        } else if (dlist->dol_Type != DLT_VOLUME && name != nullptr) {
            // Devices and assigns share one name space; volumes may repeat.
            for (struct DosList *n = Next(&s.head); n != nullptr; n = Next(n)) {
                if (n->dol_Type != DLT_VOLUME &&
                    host::BstrEqualsNoCase(n->dol_Name, reinterpret_cast<const char *>(name + 1), name[0])) {
                    result = DOSFALSE;
                    break;
                }
            }
        }
        if (result == DOSTRUE) {
            dlist->dol_Next = s.head.dol_Next;
            s.head.dol_Next = MKBADDR(dlist);
        }
    }
    UnLockDosList(LDF_ALL | LDF_WRITE);
    if (result == DOSFALSE)
        SetIoErr(ERROR_OBJECT_EXISTS);
    return result;
}

LONG RemDosEntry(struct DosList *dlist)
{
    LockDosList(LDF_ALL | LDF_WRITE);
    LONG result = DOSFALSE;
    {
        DosListState &s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        for (struct DosList *prev = &s.head; Next(prev) != nullptr; prev = Next(prev)) {
            if (Next(prev) == dlist) {
                prev->dol_Next = dlist->dol_Next;
                result = DOSTRUE;
                break;
            }
        }
    }
    UnLockDosList(LDF_ALL | LDF_WRITE);
    return result;
}

struct DosList *NextDosEntry(struct DosList *dlist, ULONG flags)
{
    DosListState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!HeldBy(s, host::Self()))
        host::Fatal("NextDosEntry without the DOS list locked");
    for (struct DosList *n = Next(dlist); n != nullptr; n = Next(n)) {
        if (Matches(n, flags))
            return n;
    }
    return nullptr;
}

// Starts after `dlist` (the head from LockDosList, or an entry found before),
// so a loop finds every entry of the name in turn.
struct DosList *FindDosEntry(struct DosList *dlist, CONST_STRPTR name, ULONG flags)
{
    DosListState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!HeldBy(s, host::Self()))
        host::Fatal("FindDosEntry without the DOS list locked");
    size_t length = std::strlen(name);
    for (struct DosList *n = Next(dlist); n != nullptr; n = Next(n)) {
        if (Matches(n, flags) && host::BstrEqualsNoCase(n->dol_Name, name, length))
            return n;
    }
    return nullptr;
}

VOID HostFailAddDosEntry(LONG count)
{
    DosListState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failAdds = count;
}

BOOL HostDosListContains(struct DosList *node)
{
    DosListState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (struct DosList *n = Next(&s.head); n != nullptr; n = Next(n)) {
        if (n == node)
            return TRUE;
    }
    return FALSE;
}
