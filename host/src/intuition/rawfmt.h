// Formatting of requester texts as the platform's RawDoFmt does it.
#ifndef HOST_INTUITION_RAWFMT_H
#define HOST_INTUITION_RAWFMT_H

#include <string>

#include <exec/types.h>

namespace host {

// Formats `format`, taking one pointer-sized value of `args` per directive
// that consumes one, starting at args[next]; `next` is left after the last
// value used. A NULL `args` gives 0 for every value.
std::string RawFormat(const char *format, const IPTR *args, size_t &next);

} // namespace host

#endif
