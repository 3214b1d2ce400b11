// input.device: IND_WRITEEVENT puts events into a log that tests read, and
// hands each to a hook (tools tell the user about disk changes with it).
#include <mutex>
#include <vector>

#include <devices/input.h>
#include <devices/inputevent.h>

#include "standard.h"

namespace host {
namespace {

struct InputLog {
    std::mutex lock;
    std::vector<HostInputRecord> events;
    HostInputHook hook = nullptr;
    APTR user = nullptr;
};

InputLog &TheLog() { return Global<InputLog>(); }

class Input : public DeviceImpl {
public:
    BYTE Open(ULONG unit, IORequest *, ULONG) override { return unit == 0 ? 0 : IOERR_OPENFAIL; }

    void Close(IORequest *) override {}

    void BeginIO(IORequest *ior) override
    {
        IOStdReq *req = reinterpret_cast<IOStdReq *>(ior);
        if (ior->io_Command != IND_WRITEEVENT) {
            ior->io_Error = IOERR_NOCMD;
        } else if (req->io_Data == nullptr) {
            ior->io_Error = IOERR_BADADDRESS;
        } else {
            // io_Length is the size of one event on the platform (22), less
            // than the record here on a 64-bit host, so the chain is followed
            // by its links alone.
            InputLog &log = TheLog();
            for (const InputEvent *ie = static_cast<const InputEvent *>(req->io_Data); ie; ie = ie->ie_NextEvent) {
                HostInputRecord record = {ie->ie_Class, ie->ie_SubClass, ie->ie_Code, ie->ie_Qualifier};
                HostInputHook hook;
                APTR user;
                {
                    std::lock_guard<std::mutex> guard(log.lock);
                    log.events.push_back(record);
                    hook = log.hook;
                    user = log.user;
                }
                if (hook)
                    hook(&record, user);
            }
            ior->io_Error = 0;
        }
        CompleteIO(ior);
    }
};

} // namespace

DeviceImpl &InputDevice()
{
    static Input *input = new Input;
    return *input;
}

} // namespace host

using namespace host;

ULONG HostInputLogSize(VOID)
{
    InputLog &log = TheLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return ULONG(log.events.size());
}

BOOL HostInputLogEntry(ULONG index, struct HostInputRecord *entry)
{
    InputLog &log = TheLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (index >= log.events.size())
        return FALSE;
    *entry = log.events[index];
    return TRUE;
}

VOID HostInputLogClear(VOID)
{
    InputLog &log = TheLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.events.clear();
}

VOID HostSetInputHook(HostInputHook hook, APTR user)
{
    InputLog &log = TheLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.hook = hook;
    log.user = user;
}
