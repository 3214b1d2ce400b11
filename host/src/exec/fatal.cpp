// Misuse of the platform that would corrupt memory on the real system stops
// the process at once, with a message that names the fault.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace host {

void Fatal(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::fputs("host: fatal: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

} // namespace host
