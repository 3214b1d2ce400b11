// Injected failures of AllocMem/AllocVec and AllocSignal. Each rule counts
// the calls it matches on its own: it lets `skip` of them pass, then fails
// the next `count` (or all); a call fails when any rule fails it.
#include <mutex>
#include <vector>

#include "internal.h"

namespace {

struct Rule {
    bool signal;    // an AllocSignal rule, else an allocation rule
    ULONG scope;    // HOST_SCOPE_...
    ULONG size;     // allocation rules: 0 matches every size
    LONG skip;      // matching calls still to let pass
    LONG count;     // failures still to give; -1: no end
};

struct Faults {
    std::mutex lock;
    std::vector<Rule> rules;
};

Faults &State()
{
    return host::Global<Faults>();
}

void AddRule(const Rule &rule)
{
    if (rule.scope != HOST_SCOPE_ANY && rule.scope != HOST_SCOPE_HANDLERS)
        host::Fatal("fault rule with unknown scope %lu", static_cast<unsigned long>(rule.scope));
    if (rule.count == 0)
        return;
    Faults &f = State();
    std::lock_guard<std::mutex> guard(f.lock);
    f.rules.push_back(rule);
}

bool ShouldFail(bool signal, ULONG size)
{
    Faults &f = State();
    {
        std::lock_guard<std::mutex> guard(f.lock);
        if (f.rules.empty())
            return false;
    }
    // Self() may have to adopt the thread; it is called outside the lock.
    bool handler = host::ExtraOf(host::Self()).handler;
    std::lock_guard<std::mutex> guard(f.lock);
    bool fail = false;
    for (auto it = f.rules.begin(); it != f.rules.end();) {
        Rule &r = *it;
        bool matches = r.signal == signal && (r.scope == HOST_SCOPE_ANY || handler) &&
                       (signal || r.size == 0 || r.size == size);
        if (matches) {
            if (r.skip > 0) {
                r.skip--;
            } else {
                fail = true;
                if (r.count > 0 && --r.count == 0) {
                    it = f.rules.erase(it);
                    continue;
                }
            }
        }
        ++it;
    }
    return fail;
}

} // namespace

namespace host {

bool ShouldFailAlloc(ULONG size)
{
    return ShouldFail(false, size);
}

bool ShouldFailSignal()
{
    return ShouldFail(true, 0);
}

} // namespace host

VOID HostFailAlloc(ULONG scope, ULONG size, LONG skip, LONG count)
{
    AddRule(Rule{false, scope, size, skip < 0 ? 0 : skip, count < 0 ? -1 : count});
}

VOID HostFailSignal(ULONG scope, LONG skip, LONG count)
{
    AddRule(Rule{true, scope, 0, skip < 0 ? 0 : skip, count < 0 ? -1 : count});
}

VOID HostClearFaults(VOID)
{
    Faults &f = State();
    std::lock_guard<std::mutex> guard(f.lock);
    f.rules.clear();
}
