// Libraries that only some commands need (FUSE for the mount, the HTTP
// server for serve, libarchive for images in archives, nettle for hashes)
// are loaded when one of their functions is first called: linked at start,
// they and what they link in turn cost every command more than its work.
#ifndef TARNEX_LATE_LIBRARY_H
#define TARNEX_LATE_LIBRARY_H

namespace tarnex {

// The function `name` of the shared library `soname` (of the symbol
// version `version` where one is given), the library loaded on first use.
// A library or function that cannot be found ends the program with a
// message that names it: nothing can go on without it.
void *LateFunction(const char *soname, const char *name, const char *version);

} // namespace tarnex

// Defines the library's function `name` as its header declares it, calling
// the library's own.
#define TARNEX_LATE_FUNCTION(soname, version, result, name, params, args)                             \
    extern "C" result name params                                                                    \
    {                                                                                                \
        static auto *const real = reinterpret_cast<result(*) params>(tarnex::LateFunction(soname, #name, version)); \
        return real args;                                                                            \
    }

#endif
