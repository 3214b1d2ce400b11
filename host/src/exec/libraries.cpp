// The libraries a handler opens. Their functions are plain calls on the host;
// the base records exist so that OpenLibrary can succeed or fail as a test
// sets it up, and so that every open is matched by a close.
#include <cstring>
#include <mutex>

#include "internal.h"

namespace {

struct HostLibrary {
    const char *name;
    struct DosLibrary base; // dos.library's own record; the others use dl_lib only
    bool missing = false;
};

struct Libraries {
    std::mutex lock;
    HostLibrary libs[3] = {{"dos.library", {}}, {"utility.library", {}}, {"intuition.library", {}}};
    Libraries()
    {
        for (HostLibrary &l : libs) {
            struct Library &lib = l.base.dl_lib;
            lib.lib_Node.ln_Type = NT_LIBRARY;
            lib.lib_Node.ln_Name = const_cast<char *>(l.name);
            lib.lib_Version = 50;
        }
    }
};

Libraries &Libs()
{
    return host::Global<Libraries>();
}

HostLibrary *Find(Libraries &libs, CONST_STRPTR name)
{
    for (HostLibrary &l : libs.libs) {
        if (name != nullptr && std::strcmp(l.name, name) == 0)
            return &l;
    }
    return nullptr;
}

HostLibrary *Known(Libraries &libs, CONST_STRPTR name)
{
    HostLibrary *l = Find(libs, name);
    if (l == nullptr)
        host::Fatal("the host has no library \"%s\"", name != nullptr ? name : "(none)");
    return l;
}

} // namespace

struct Library *OpenLibrary(CONST_STRPTR libName, ULONG version)
{
    Libraries &libs = Libs();
    std::lock_guard<std::mutex> guard(libs.lock);
    HostLibrary *l = Find(libs, libName);
    if (l == nullptr || l->missing || l->base.dl_lib.lib_Version < version)
        return nullptr;
    l->base.dl_lib.lib_OpenCnt++;
    return &l->base.dl_lib;
}

VOID CloseLibrary(struct Library *library)
{
    if (library == nullptr)
        return;
    Libraries &libs = Libs();
    std::lock_guard<std::mutex> guard(libs.lock);
    for (HostLibrary &l : libs.libs) {
        if (&l.base.dl_lib != library)
            continue;
        if (library->lib_OpenCnt == 0)
            host::Fatal("CloseLibrary of %s, which is not open", l.name);
        library->lib_OpenCnt--;
        return;
    }
    host::Fatal("CloseLibrary of %p, which is no library", static_cast<void *>(library));
}

VOID HostSetLibraryVersion(CONST_STRPTR name, UWORD version)
{
    Libraries &libs = Libs();
    std::lock_guard<std::mutex> guard(libs.lock);
    HostLibrary *l = Known(libs, name);
    l->missing = version == 0;
    if (version != 0)
        l->base.dl_lib.lib_Version = version;
}

UWORD HostLibraryOpenCount(CONST_STRPTR name)
{
    Libraries &libs = Libs();
    std::lock_guard<std::mutex> guard(libs.lock);
    return Known(libs, name)->base.dl_lib.lib_OpenCnt;
}
