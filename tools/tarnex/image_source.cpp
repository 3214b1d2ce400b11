/*
 * Reads disk images out of gzip files and out of zip or tar archives through libarchive, each
 * image whole into memory. Both ways in open a reader with OpenArchive and take bytes with
 * ReadData, which works on the entry whose header was read last, so a header has to be read first.
 * ReadMember is a walk of EachImageMember whose visitor stops at the wanted name. Failures come
 * back as false with a text in `error`, and the smart pointer frees the reader on every return.
 */
#include "image_source.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

namespace tarnex {

namespace {

// Past every size an image may have: a member larger than this is no disk,
// and is not read whole into memory.
constexpr size_t kLargestImage = 1 << 20;

bool EndsWith(std::string_view name, std::string_view end)
{
    // The size test has to come first: with a longer ending, name.end() minus its length would
    // point before the name.
    return name.size() >= end.size() &&
           std::equal(end.begin(), end.end(), name.end() - static_cast<long>(end.size()), [](char a, char b) {
               // Only the name's character is lowered, so `end` must be given in lower case:
               // "GAME.D64" ends with ".d64", but nothing ends with ".D64".
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

struct ArchiveFree {
    void operator()(struct archive *a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<struct archive, ArchiveFree>;

// Only the formats asked for are read, so that no other parser of
// libarchive's ever sees the bytes.
Archive OpenArchive(const std::string &path, bool compressedImage, std::string *error)
{
    Archive a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    if (compressedImage) {
        // The raw format hands out the whole unpacked stream as one entry, so ReadCompressed needs
        // a single header.
        archive_read_support_format_raw(a.get());
    } else {
        archive_read_support_format_zip(a.get());
        archive_read_support_format_tar(a.get());
    }
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        *error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be opened";
        return nullptr;
    }
    return a;
}

// The data of the entry whose header was read last.
bool ReadData(struct archive *a, std::vector<UBYTE> *bytes, std::string *error)
{
    bytes->clear();
    UBYTE buffer[64 * 1024];
    for (;;) {
        la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0) {
            *error = archive_error_string(a) ? archive_error_string(a) : "cannot be read";
            return false;
        }
        if (got == 0)
            return true;
        // Tested before the insert, so `bytes` never grows past 1048576. After a failure it still
        // holds what was read up to then.
        if (bytes->size() + static_cast<size_t>(got) > kLargestImage) {
            *error = "holds more than " + std::to_string(kLargestImage) + " bytes: no disk image";
            return false;
        }
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
}

} // namespace

SourceKind KindOfName(std::string_view name)
{
    if (EndsWith(name, ".d64"))
        return SourceKind::Image;
    if (EndsWith(name, ".d64.gz"))
        return SourceKind::Compressed;
    for (std::string_view end : {".zip", ".tar", ".tar.gz", ".tgz"})
        if (EndsWith(name, end))
            return SourceKind::Archive;
    return SourceKind::Other;
}

bool SplitMember(const std::string &path, std::string *archive, std::string *member)
{
    // Tries the separators from the left: in "a//b.zip//c.d64" the left side "a" is a folder and
    // is passed over, then "a//b.zip" is a file and the member is "c.d64".
    for (size_t at = path.find(kMemberSeparator); at != std::string::npos;
         at = path.find(kMemberSeparator, at + 1)) {
        struct stat st;
        std::string left = path.substr(0, at);
        if (!left.empty() && stat(left.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *archive = left;
            *member = path.substr(at + kMemberSeparator.size());
            return true;
        }
    }
    return false;
}

bool ReadCompressed(const std::string &path, std::vector<UBYTE> *bytes, std::string *error)
{
    Archive a = OpenArchive(path, true, error);
    struct archive_entry *entry;
    if (!a)
        return false;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) {
        *error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "holds no data";
        return false;
    }
    // The raw reader takes any bytes; only gzip's are a compressed image.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
        *error = "not gzip data";
        return false;
    }
    return ReadData(a.get(), bytes, error);
}

bool EachImageMember(const std::string &archive, size_t skip, const MemberVisitor &each, std::string *error)
{
    Archive a = OpenArchive(archive, false, error);
    if (!a)
        return false;
    struct archive_entry *entry;
    size_t index = 0;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            return true;
        // A warning still leaves an entry that can be used; other results end the walk.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            *error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be read";
            return false;
        }
        const char *name = archive_entry_pathname(entry);
        if (name == nullptr || KindOfName(name) != SourceKind::Image)
            continue;
        // Entries passed over are counted too: with `skip` 2 the images 0 and 1 are dropped and
        // the third is the first one given.
        if (index++ < skip)
            continue;
        std::vector<UBYTE> bytes;
        std::string problem;
        // A problem with one entry goes to the visitor as text and the walk goes on; only a
        // failing header makes the whole call fail.
        if (archive_entry_filetype(entry) != AE_IFREG)
            problem = "a link or a folder in the archive, not a file: not followed";
        else
            ReadData(a.get(), &bytes, &problem);
        if (!each(name, bytes, problem))
            return true;
    }
}

bool ReadMember(const std::string &archive, const std::string &member, std::vector<UBYTE> *bytes,
                std::string *error)
{
    bool found = false;
    std::string problem;
    bool read = EachImageMember(
        archive, 0,
        [&](const std::string &name, const std::vector<UBYTE> &data, const std::string &why) {
            if (name != member)
                return true;
            // Stopping here means that the first of several members with the same name is taken.
            found = true;
            *bytes = data;
            problem = why;
            return false;
        },
        error);
    if (!read)
        return false;
    if (!found)
        *error = "the archive holds no image of that name";
    else
        *error = problem;
    return found && problem.empty();
}

} // namespace tarnex
