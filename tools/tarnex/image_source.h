// Where a disk image comes from: a file, a compressed file (x.d64.gz), or a
// member of an archive (.zip, .tar, .tar.gz), named "games.zip//disk3.d64".
// Archives are only ever read (libarchive).
#ifndef TARNEX_TOOL_IMAGE_SOURCE_H
#define TARNEX_TOOL_IMAGE_SOURCE_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <exec/types.h>

namespace tarnex {

enum class SourceKind { Other, Image, Compressed, Archive };

// By the name's ending, in any case: .d64 an image, .d64.gz a compressed
// one, .zip, .tar, .tar.gz and .tgz an archive.
SourceKind KindOfName(std::string_view name);

// What separates an archive's path from a member's name.
inline constexpr std::string_view kMemberSeparator = "//";

// Splits "games.zip//disk3.d64" at the first separator whose left side is
// a regular file; false when `path` names no member of an archive.
bool SplitMember(const std::string &path, std::string *archive, std::string *member);

// The image of a compressed file, or of one member of an archive; false,
// with why, when it cannot be had.
bool ReadCompressed(const std::string &path, std::vector<UBYTE> *bytes, std::string *error);
bool ReadMember(const std::string &archive, const std::string &member, std::vector<UBYTE> *bytes,
                std::string *error);

// Calls `each` for every image in the archive in the archive's own order,
// from the `skip`-th on, with its bytes or why they cannot be had; `each`
// returns false to stop. False, with why, when the archive cannot be read
// on (the images it gave before stand).
using MemberVisitor = std::function<bool(const std::string &member, const std::vector<UBYTE> &bytes,
                                         const std::string &error)>;
bool EachImageMember(const std::string &archive, size_t skip, const MemberVisitor &each, std::string *error);

} // namespace tarnex

#endif
