// Names at the boundary between the host and the handler. The host's names
// are UTF-8; the handler's are ISO-8859-1, at most 16 characters, and it
// converts them to the disk's character set itself. These are the only
// places where a name changes form.
#ifndef TARNEX_CLIENT_NAMES_H
#define TARNEX_CLIENT_NAMES_H

#include <string>
#include <string_view>

#include <exec/types.h>

namespace tarnex {

// The most characters a disk name holds; the handler cuts longer names
// without a word, so they are refused before they reach it.
inline constexpr size_t kDiskNameChars = 16;

// 0, or CLIENT_NAME_NOT_UTF8 / CLIENT_NAME_NOT_LATIN1 (then `latin1` is
// left empty).
LONG Utf8ToLatin1(std::string_view utf8, std::string *latin1);
std::string Latin1ToUtf8(std::string_view latin1);

// A name that is to find an object on the disk: 0, or why it cannot. A
// slash or colon is refused (the handler would read a path or a volume
// prefix); no disk name reads back with either.
LONG CheckLookupName(std::string_view latin1);

// A name that is to be written onto the disk (a new file, a new name, a
// disk label): as CheckLookupName, and every character must read back
// unchanged from the disk's character set. `allowEmpty` for disk labels.
LONG CheckStorableName(std::string_view latin1, bool allowEmpty = false);

// Whether one ISO-8859-1 character is stored and read back unchanged.
bool StorableCharacter(unsigned char c);

// The first character of a UTF-8 name that the disk cannot hold, for a
// message, quoted: "*", U+00E9 "é" beyond ASCII, U+0009 for a control
// character; empty when there is none or the name is no UTF-8.
std::string UnstorableCharacter(std::string_view utf8);

// Whether two UTF-8 names are alike for the handler, which compares names
// without regard to case, in ISO-8859-1, once no file has exactly the name
// given: alike names find the same object unless both are on the disk.
bool SameDiskName(std::string_view a, std::string_view b);
// Two names are alike exactly when their keys are equal: for finding
// alike names among many by lookup rather than by comparing each pair.
std::string DiskNameKey(std::string_view name);

} // namespace tarnex

#endif
