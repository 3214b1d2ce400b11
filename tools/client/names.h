// Names at the boundary between the host and the handler. The host's names
// are UTF-8; on the disk a name is up to 16 bytes of PETSCII, and the
// handler gives and takes each byte as one ISO-8859-1 character or as an
// escape of a tilde and two hex digits (name_chars.h). These are the only
// places where a name changes form.
//
// A name is shown in one of two forms, process-wide as the requester
// policy is: as the handler has always shown it (the letters, digits and
// punctuation of existing names, the capitals of older handlers as
// capitals, every other byte as its escape), or in Unicode, each character
// of the keyboard's codes (0x20-0x5F, 0xA1-0xDF) as the published tables
// give it in the chosen character set, the others as escapes; the
// asterisk, slash and colon are shown as ever in both. A name given is read
// in either form: escapes, the characters of the character set, and the
// characters of existing names, but no slash or colon, which the handler
// would read as a path or a volume.
#ifndef TARNEX_CLIENT_NAMES_H
#define TARNEX_CLIENT_NAMES_H

#include <string>
#include <string_view>

#include <exec/types.h>

namespace tarnex {

// The most characters a disk name holds; the handler cuts longer names
// without a word, so they are refused before they reach it.
inline constexpr size_t kDiskNameChars = 16;

enum class Charset { Lower, Upper };

struct NameForm {
    bool unicode = false;
    Charset charset = Charset::Lower; // how Unicode is shown and names are read
};
void SetNameForm(NameForm form);
NameForm CurrentNameForm();

// A name's bytes (up to its 0xA0) in the current form, or in `form`.
std::string ShowName(std::string_view bytes);
std::string ShowName(std::string_view bytes, NameForm form);

// A name given by the host, read into its bytes: 0, CLIENT_NAME_NOT_UTF8,
// CLIENT_NAME_BAD_ESCAPE (a tilde without two hex digits, or ~a0),
// CLIENT_NAME_INVALID (a slash or colon) or CLIENT_NAME_NOT_STORABLE (a
// character that no byte stands for).
LONG ReadName(std::string_view utf8, std::string *bytes);

// The handler's host form of a name's bytes, and the bytes of the host
// form the handler gives.
std::string HandlerName(std::string_view bytes);
std::string NameBytes(std::string_view handlerName);

// Bytes that are to name an object or be written as a name: 0,
// CLIENT_NAME_EMPTY (unless `allowEmpty`, for disk labels) or
// CLIENT_NAME_TOO_LONG.
LONG CheckNameBytes(std::string_view bytes, bool allowEmpty = false);

// 0 when a name reads back from the disk as it is given in the current
// form (what a program that creates a file and then lists the folder
// expects), else the code of ReadName or CLIENT_NAME_NOT_STORABLE.
LONG CheckShownName(std::string_view utf8);

// The first character of a UTF-8 name that no disk byte stands for, for a
// message, quoted: "`", U+00E9 "é" beyond ASCII, U+0009 for a control
// character; empty when there is none or the name is no UTF-8.
std::string UnstorableCharacter(std::string_view utf8);

// Whether two UTF-8 names are alike for the handler, which compares names
// without regard to letter case once no file has exactly the name given:
// alike names find the same object unless both are on the disk.
bool SameDiskName(std::string_view a, std::string_view b);
// Two names are alike exactly when their keys are equal: for finding
// alike names among many by lookup rather than by comparing each pair.
std::string DiskNameKey(std::string_view name);
// The same for two names' bytes.
bool SameNameBytes(std::string_view a, std::string_view b);

// A name of escapes only, which finds exactly the name of these bytes.
std::string EscapedName(std::string_view bytes);

// ISO-8859-1 text (the requester's) in UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);

// The bytes in hex, two lower-case digits each.
std::string HexBytes(std::string_view bytes);

} // namespace tarnex

#endif
