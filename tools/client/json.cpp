/*
 * Escapes only what JSON demands and copies bytes from 0x80 up unchanged, so the result is valid
 * UTF-8 only if the input was.
 */
#include "json.h"

#include <cstdio>

namespace tarnex {

std::string JsonString(std::string_view utf8)
{
    std::string out = "\"";
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

} // namespace tarnex
