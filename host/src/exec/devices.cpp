// The device table behind OpenDevice and CloseDevice. Device records are
// made once per name and never freed.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "private.h"

namespace {

// The address of `dev` is what an open request carries in io_Device, so a record has to stay where
// it is once it is registered.
struct HostDevice {
    struct Device dev{};
    host::DeviceImpl *impl = nullptr;
    std::string name;
    ULONG opens = 0;
};

struct DeviceTable {
    std::mutex lock;
    std::map<std::string, HostDevice *> byName;
    // Finds the record behind io_Device by address alone, so a null or stale pointer just misses
    // and is never dereferenced.
    std::unordered_map<struct Device *, HostDevice *> byBase;
    std::set<std::string> missing; // names made missing, registered or not
};

DeviceTable &Table()
{
    return host::Global<DeviceTable>();
}

// The record is used after the table lock is released, which works because records are never
// freed.
HostDevice *DeviceOf(struct IORequest *ior, const char *what)
{
    if (ior == nullptr)
        host::Fatal("%s of no request", what);
    DeviceTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byBase.find(ior->io_Device);
    if (it == table.byBase.end())
        host::Fatal("%s of request %p, which has no open device", what, static_cast<void *>(ior));
    return it->second;
}

} // namespace

namespace host {

void RegisterDevice(const char *name, UWORD version, DeviceImpl *impl)
{
    auto *d = new HostDevice;
    d->impl = impl;
    d->name = name;
    struct Library &lib = d->dev.dd_Library;
    lib.lib_Node.ln_Type = NT_DEVICE;
    // Points into the record's own string, so `name` must not change after this.
    lib.lib_Node.ln_Name = d->name.data();
    lib.lib_Version = version;
    DeviceTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.byName.emplace(d->name, d).second)
        Fatal("device \"%s\" registered twice", name);
    table.byBase.emplace(&d->dev, d);
}

DeviceImpl *ImplOf(struct IORequest *ior, const char *what)
{
    return DeviceOf(ior, what)->impl;
}

} // namespace host

BYTE OpenDevice(CONST_STRPTR devName, ULONG unitNumber, struct IORequest *ioRequest, ULONG flags)
{
    if (ioRequest == nullptr)
        host::Fatal("OpenDevice of %s with no request", devName != nullptr ? devName : "(none)");
    // Runs before the table lock is taken: RegisterDevice locks it too, and a std::mutex is not
    // recursive.
    host::RegisterStandardDevices();
    HostDevice *d = nullptr;
    if (devName != nullptr) {
        DeviceTable &table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.byName.find(devName);
        // A name made missing fails like an unknown one, but requests already open go on working,
        // as DeviceOf does not look at `missing`.
        if (it != table.byName.end() && table.missing.count(devName) == 0)
            d = it->second;
    }
    if (d == nullptr) {
        ioRequest->io_Device = nullptr;
        ioRequest->io_Error = IOERR_OPENFAIL;
        return IOERR_OPENFAIL;
    }
    // Set before Open, so the device can already be found from the request while it runs.
    ioRequest->io_Device = &d->dev;
    ioRequest->io_Error = 0;
    // Called without the table lock, so the device may use ImplOf, which takes it.
    BYTE error = d->impl->Open(unitNumber, ioRequest, flags);
    if (error != 0) {
        // With io_Device null again, a later DoIO or CloseDevice of this request ends in Fatal.
        ioRequest->io_Device = nullptr;
        ioRequest->io_Error = error;
        return error;
    }
    DeviceTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    d->opens++;
    d->dev.dd_Library.lib_OpenCnt++;
    return 0;
}

VOID CloseDevice(struct IORequest *ioRequest)
{
    HostDevice *d = DeviceOf(ioRequest, "CloseDevice");
    {
        // The exec lock guards ln_Type. It is released before Close, since devices are not called
        // with it held.
        std::lock_guard<std::recursive_mutex> guard(host::ExecLock());
        if (ioRequest->io_Message.mn_Node.ln_Type == NT_MESSAGE)
            host::Fatal("CloseDevice of %s with request %p still in progress", d->name.c_str(),
                        static_cast<void *>(ioRequest));
    }
    d->impl->Close(ioRequest);
    {
        DeviceTable &table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        d->opens--;
        d->dev.dd_Library.lib_OpenCnt--;
    }
    // A second CloseDevice of the same request now finds no device and is fatal.
    ioRequest->io_Device = nullptr;
    ioRequest->io_Unit = nullptr;
}

VOID HostSetDeviceMissing(CONST_STRPTR name, BOOL missing)
{
    DeviceTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (missing)
        table.missing.insert(name);
    else
        table.missing.erase(name);
}

ULONG HostDeviceOpenCount(CONST_STRPTR name)
{
    DeviceTable &table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byName.find(name);
    // Two successful opens and one close give 1; a failed open is not counted, and an unregistered
    // name gives 0.
    return it == table.byName.end() ? 0 : it->second->opens;
}
