// libarchive, loaded when an image is first read from an archive
// (late_library.h).
#include <archive.h>
#include <archive_entry.h>

#include "late_library.h"

namespace {
// The full soname with its ABI number, so the loader does not depend on the unversioned link that
// development packages install.
constexpr const char *kArchive = "libarchive.so.13";
}

// Each entry gives the return type, the name, the parameters with their types, and the same
// parameters again as call arguments, so the two lists must agree in names and order. Types and
// signatures follow libarchive's own headers, which are included above; __LA_MODE_T is the mode
// type they use. The functions listed are exactly the ones image_source.cpp calls, so a libarchive
// call added there wants its entry here as well.
TARNEX_LATE_FUNCTION(kArchive, nullptr, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * entry), (entry))
TARNEX_LATE_FUNCTION(kArchive, nullptr, const char *, archive_entry_pathname, (struct archive_entry * entry), (entry))
TARNEX_LATE_FUNCTION(kArchive, nullptr, const char *, archive_error_string, (struct archive * a), (a))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_filter_code, (struct archive * a, int n), (a, n))
TARNEX_LATE_FUNCTION(kArchive, nullptr, la_ssize_t, archive_read_data, (struct archive * a, void *buffer, size_t size),
                     (a, buffer, size))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_free, (struct archive * a), (a))
TARNEX_LATE_FUNCTION(kArchive, nullptr, struct archive *, archive_read_new, (void), ())
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_next_header,
                     (struct archive * a, struct archive_entry **entry), (a, entry))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_open_filename,
                     (struct archive * a, const char *filename, size_t blockSize), (a, filename, blockSize))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_support_filter_gzip, (struct archive * a), (a))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_support_format_raw, (struct archive * a), (a))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_support_format_tar, (struct archive * a), (a))
TARNEX_LATE_FUNCTION(kArchive, nullptr, int, archive_read_support_format_zip, (struct archive * a), (a))
