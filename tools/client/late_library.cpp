#include "late_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tarnex {

void *LateFunction(const char *soname, const char *name, const char *version)
{
    // dlopen counts its loads: a second one of a library finds it loaded.
    void *library = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    void *function = nullptr;
    if (library != nullptr)
        function = version != nullptr ? dlvsym(library, name, version) : dlsym(library, name);
    if (function == nullptr) {
        const char *why = dlerror();
        std::fprintf(stderr, "tarnex: cannot load %s from %s: %s\n", name, soname, why != nullptr ? why : "not found");
        std::exit(1);
    }
    return function;
}

} // namespace tarnex
