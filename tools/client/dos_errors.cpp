/*
 * Turns an error number into a text and an errno by searching one fixed table, and makes up an
 * entry for a number the table lacks. LookupError does the search; the header's ErrorMessage and
 * ErrorErrno both call it and keep one member of the result. The table is constant and the only
 * state that changes is a text buffer per thread, so lookups from several threads need no lock.
 */
#include "dos_errors.h"

#include <cerrno>
#include <cstdio>

#include <dos/dos.h>

namespace tarnex {

namespace {

// Messages follow the platform's own texts for these numbers.
const ErrorInfo kErrors[] = {
    {ERROR_NO_FREE_STORE, "not enough memory", ENOMEM},
    {ERROR_REQUIRED_ARG_MISSING, "required argument missing", EINVAL},
    {ERROR_OBJECT_IN_USE, "object in use", EBUSY},
    {ERROR_OBJECT_EXISTS, "object already exists", EEXIST},
    {ERROR_DIR_NOT_FOUND, "directory not found", ENOENT},
    {ERROR_OBJECT_NOT_FOUND, "object not found", ENOENT},
    {ERROR_OBJECT_TOO_LARGE, "object too large", EFBIG},
    {ERROR_ACTION_NOT_KNOWN, "packet request type unknown", ENOSYS},
    {ERROR_INVALID_COMPONENT_NAME, "invalid object name", EINVAL},
    {ERROR_INVALID_LOCK, "invalid object lock", EBADF},
    {ERROR_OBJECT_WRONG_TYPE, "object is not of required type", EINVAL},
    {ERROR_DISK_NOT_VALIDATED, "disk not validated", EROFS},
    {ERROR_DISK_WRITE_PROTECTED, "disk is write-protected", EROFS},
    {ERROR_RENAME_ACROSS_DEVICES, "rename across devices attempted", EXDEV},
    {ERROR_DIRECTORY_NOT_EMPTY, "directory not empty", ENOTEMPTY},
    {ERROR_DEVICE_NOT_MOUNTED, "device (or volume) is not mounted", ENODEV},
    {ERROR_SEEK_ERROR, "seek error", EINVAL},
    {ERROR_COMMENT_TOO_BIG, "comment is too long", EINVAL},
    {ERROR_DISK_FULL, "disk full", ENOSPC},
    {ERROR_DELETE_PROTECTED, "object is protected from deletion", EPERM},
    {ERROR_WRITE_PROTECTED, "file is write protected", EACCES},
    {ERROR_READ_PROTECTED, "file is read protected", EACCES},
    {ERROR_NOT_A_DOS_DISK, "not a DOS disk", EIO},
    {ERROR_NO_DISK, "no disk in drive", ENOMEDIUM},
    {ERROR_NO_MORE_ENTRIES, "no more entries in directory", ENOENT},
    {ERROR_NOT_IMPLEMENTED, "not implemented", ENOSYS},
    {ABORT_DISK_ERROR, "read/write error", EIO},
    {CLIENT_NAME_NOT_UTF8, "name is not valid UTF-8", EINVAL},
    // EILSEQ: the errno for a name that the file system cannot encode.
    {CLIENT_NAME_BAD_ESCAPE, "name has a malformed escape (~ and two hex digits, not ~a0)", EILSEQ},
    {CLIENT_NAME_TOO_LONG, "name is longer than 16 characters", ENAMETOOLONG},
    {CLIENT_NAME_NOT_STORABLE, "name has a character the disk cannot hold", EILSEQ},
    {CLIENT_NAME_EMPTY, "name is empty", EINVAL},
    {CLIENT_NAME_INVALID, "name holds a slash or a colon", EINVAL},
    {CLIENT_SHORT_TRANSFER, "read/write error: the transfer stopped early", EIO},
};

} // namespace

ErrorInfo LookupError(LONG code)
{
    // The first match wins, so a second row for the same code would never be reached. The message
    // of a match is a string literal and stays valid for the whole run.
    for (const ErrorInfo &e : kErrors)
        if (e.code == code)
            return e;
    // ErrorMessage passes this pointer on after the call has returned, so the buffer must outlive
    // the call. The next unknown code looked up in the same thread overwrites it: copy the text to
    // keep it.
    thread_local char text[32];
    std::snprintf(text, sizeof text, "DOS error %ld", static_cast<long>(code));
    return {code, text, EIO};
}

} // namespace tarnex
