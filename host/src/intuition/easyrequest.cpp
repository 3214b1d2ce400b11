// EasyRequestArgs: the requester is formatted as the platform would show it,
// logged, and answered by the host's hook, by the next scripted answer, or
// with 0 (the rightmost gadget). There is no window; `window` and the IDCMP
// pointer are not used.
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <host/host.h>
#include <proto/intuition.h>

#include "internal.h"
#include "rawfmt.h"

namespace {

struct Requesters {
    std::mutex lock;
    HostRequesterHook hook = nullptr;
    APTR user = nullptr;
    std::deque<LONG> script;
    std::vector<HostRequest> log;
};

Requesters &State()
{
    return host::Global<Requesters>();
}

// Copies as much of `s` as fits, always leaving a NUL.
void CopyBounded(char *to, size_t size, const std::string &s)
{
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(to, s.data(), n);
    to[n] = '\0';
}

} // namespace

LONG EasyRequestArgs(struct Window *window, const struct EasyStruct *easyStruct, ULONG *idcmpPtr, APTR args)
{
    (void)window;
    (void)idcmpPtr;
    const auto *slots = static_cast<const IPTR *>(args);
    size_t next = 0;
    // The text takes its values first, the gadgets the ones after them.
    std::string text = easyStruct->es_TextFormat ? host::RawFormat(easyStruct->es_TextFormat, slots, next) : "";
    std::string gadgets = easyStruct->es_GadgetFormat ? host::RawFormat(easyStruct->es_GadgetFormat, slots, next) : "";

    HostRequest r;
    std::memset(&r, 0, sizeof r);
    CopyBounded(r.hr_Title, sizeof r.hr_Title, easyStruct->es_Title ? easyStruct->es_Title : "");
    CopyBounded(r.hr_Text, sizeof r.hr_Text, text);
    // Gadgets beyond HOST_REQ_GADGETS are not recorded.
    for (size_t from = 0; !gadgets.empty() && r.hr_NumGadgets < HOST_REQ_GADGETS;) {
        size_t bar = gadgets.find('|', from);
        CopyBounded(r.hr_Gadgets[r.hr_NumGadgets++], sizeof r.hr_Gadgets[0], gadgets.substr(from, bar - from));
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    r.hr_Task = host::Self();

    Requesters &s = State();
    HostRequesterHook hook;
    APTR user;
    LONG answer = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        hook = s.hook;
        user = s.user;
        if (hook == nullptr && !s.script.empty()) {
            answer = s.script.front();
            s.script.pop_front();
        }
    }
    // The hook may take its time (a tool asks its user), so no lock is held.
    if (hook != nullptr)
        answer = hook(&r, user);
    r.hr_Answer = answer;
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.push_back(r);
    return answer;
}

VOID HostSetRequesterHook(HostRequesterHook hook, APTR user)
{
    Requesters &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hook = hook;
    s.user = user;
}

VOID HostScriptRequester(LONG answer)
{
    Requesters &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.script.push_back(answer);
}

ULONG HostRequestCount(VOID)
{
    Requesters &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<ULONG>(s.log.size());
}

BOOL HostRequestAt(ULONG index, struct HostRequest *request)
{
    Requesters &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index >= s.log.size())
        return FALSE;
    *request = s.log[index];
    return TRUE;
}

// The log only: answers scripted and not yet used stay.
VOID HostRequestsClear(VOID)
{
    Requesters &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.log.clear();
}
