// Glob patterns over disk names in their UTF-8 form: * any run of
// characters, ? one character, [...] one of a set (a-z a range, ! or ^
// first to take the others). Characters compare as the handler compares
// names: without regard to case, in ISO-8859-1.
#ifndef TARNEX_TOOL_NAME_PATTERN_H
#define TARNEX_TOOL_NAME_PATTERN_H

#include <string_view>

namespace tarnex {

bool MatchesPattern(std::string_view pattern, std::string_view name);

} // namespace tarnex

#endif
