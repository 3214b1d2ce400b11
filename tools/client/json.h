// JSON text for the --json output of dir and info.
#ifndef TARNEX_TOOL_JSON_H
#define TARNEX_TOOL_JSON_H

#include <string>
#include <string_view>

namespace tarnex {

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(std::string_view utf8);

} // namespace tarnex

#endif
