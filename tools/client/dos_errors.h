// The one table of error codes the clients report: the DOS error numbers the
// handler answers with, and the client's own refusals of names that never
// reach the handler. Each has a message for people and an errno for the
// host's file-system interfaces.
#ifndef TARNEX_CLIENT_DOS_ERRORS_H
#define TARNEX_CLIENT_DOS_ERRORS_H

#include <exec/types.h>

namespace tarnex {

// Refusals made by the client before a packet is sent. They lie above every
// DOS error number.
enum : LONG {
    CLIENT_NAME_NOT_UTF8 = 1001,   // the host name is not valid UTF-8
    CLIENT_NAME_BAD_ESCAPE,        // a tilde without two hex digits, or the 0xA0 that ends a name
    CLIENT_NAME_TOO_LONG,          // more than the 16 characters of a disk name
    CLIENT_NAME_NOT_STORABLE,      // a character the disk's character set cannot hold
    CLIENT_NAME_EMPTY,             // no name at all
    CLIENT_NAME_INVALID,           // a slash or a colon, which DOS reads as a path
    CLIENT_SHORT_TRANSFER,         // the handler moved fewer bytes than the file holds
};

struct ErrorInfo {
    LONG code;
    const char *message; // lower case, no full stop: "disk full"
    int errnum;
};

// The entry for `code`; a code outside the table gets "DOS error <code>"
// (kept in a buffer of the calling thread) and EIO.
ErrorInfo LookupError(LONG code);

inline const char *ErrorMessage(LONG code) { return LookupError(code).message; }
inline int ErrorErrno(LONG code) { return LookupError(code).errnum; }

} // namespace tarnex

#endif
