/*
 * Gathers a disk's summary from two sources, the handler's view through Drive and the raw sectors
 * in a StoredDisk, and turns it into JSON. ListDisk matches the two by directory slot and
 * separates the damaged files, and DescribeFiles turns the remaining entries into summaries in the
 * same order. SummarizeDisk runs these steps and stops at the first failure with the reason in
 * `error`; SummaryJson picks the short error form or the full one by whether that text is empty.
 */
#include "disk_summary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <set>

#include <nettle/sha2.h>

#include "disk_check.h"
#include "disk_format.h"
#include "dos_errors.h"
#include "json.h"
#include "names.h"

namespace tarnex {

namespace {

// The disk ID as names are shown, from the BAM block's two ID bytes; the
// listing's fixed columns no longer hold it once a name shows escapes.
std::string StoredId(const StoredDisk &disk)
{
    if (disk.unreadable[disk.layout.BlockOf(kBamTrack, 0)])
        return "";
    const UBYTE *bam = StoredSector(disk, kBamTrack, 0);
    // Taken with an explicit length of 2, as the ID has no terminator of its own.
    return ShowName(std::string_view(reinterpret_cast<const char *>(bam) + offsetof(struct BamBlock, bam_DiskId), 2));
}

} // namespace

// Matches by slot because names need not be unique in a directory. The result points into `files`
// and is void once that vector changes; null means no such slot.
const StoredFile *StoredBySlot(const std::vector<StoredFile> &files, LONG slot)
{
    auto f = std::find_if(files.begin(), files.end(), [&](const StoredFile &f) { return f.slot == slot; });
    return f == files.end() ? nullptr : &*f;
}

bool ListDisk(Drive &drive, const StoredDisk &disk, bool listedToo, std::vector<Entry> *entries,
              std::vector<StoredFile> *damaged, std::vector<StoredFile> *files, std::string *error, bool delEntries)
{
    if (LONG code = drive.List(entries, delEntries)) {
        *error = ErrorMessage(code);
        return false;
    }
    std::vector<StoredFile> stored;
    if (!StoredFiles(disk, &stored, error))
        return false;
    // A file that the directory holds but the handler does not list would drop out of both results
    // unseen, so it is given a fault here, unless it already counts as damaged.
    std::set<LONG> listed;
    for (const Entry &e : *entries)
        listed.insert(e.slot);
    damaged->clear();
    for (StoredFile &f : stored) {
        if (!listed.count(f.slot) && !f.Damaged())
            f.fault = "the handler does not open it";
        if (f.Damaged())
            damaged->push_back(f);
    }
    // Without listedToo a file is not in both lists: entries whose slot is among the damaged are
    // removed.
    if (!listedToo)
        entries->erase(std::remove_if(entries->begin(), entries->end(),
                                      [&](const Entry &e) { return StoredBySlot(*damaged, e.slot) != nullptr; }),
                       entries->end());
    // Moved out last, since the steps above still read it; `damaged` holds copies and is not
    // affected.
    if (files != nullptr)
        *files = std::move(stored);
    return true;
}

bool DescribeFiles(const std::vector<Entry> &entries, const std::vector<StoredFile> &stored,
                   std::vector<FileSummary> *files, std::string *error)
{
    // The type and the lock of each file are the handler's, as its scan of
    // every entry reports them; DEL entries are no files of the directory.
    files->clear();
    // One summary per entry in the same order, so files[i] belongs to entries[i]; SummarizeDisk
    // relies on that when it adds the hashes. On an error `files` holds those done so far.
    for (const Entry &e : entries) {
        if (!e.IsDelEntry() && StoredBySlot(stored, e.slot) == nullptr) {
            *error = "\"" + e.name + "\": the handler lists a file the directory does not hold";
            return false;
        }
        FileSummary file;
        file.name = e.name;
        file.petscii = e.petscii;
        file.bytes = e.size;
        file.blocks = e.blocks;
        file.type = e.type;
        file.locked = e.locked;
        file.closed = e.closed;
        files->push_back(std::move(file));
    }
    return true;
}

LONG FileBytes(Drive &drive, const std::vector<StoredFile> &stored, const Entry &entry, std::vector<UBYTE> *data)
{
    // The handler opens files by name, so of two whose names count as the same it could return the
    // wrong one. If slots 0 and 3 share a name, each gets the bytes of its own chain. Where the
    // own slot has a fault or is not found, the read by name is used after all.
    const StoredFile *own = StoredBySlot(stored, entry.slot);
    bool shared = std::any_of(stored.begin(), stored.end(), [&](const StoredFile &f) {
        return f.slot != entry.slot && !f.nameless && SameDiskName(f.name, entry.name);
    });
    if (shared && own != nullptr && own->fault.empty()) {
        *data = own->data;
        return 0;
    }
    return drive.ReadFile(entry.name, data, static_cast<LONG>(entry.size));
}

std::string Sha256Hex(const UBYTE *data, size_t size)
{
    struct sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, data);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half first: byte 0x3F becomes "3f", and the 32 bytes of the digest give 64 digits.
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

void SummarizeVolume(const VolumeInfo &info, ULONG softErrorsBefore, DiskSummary *summary)
{
    summary->name = info.name;
    summary->petscii = info.petscii;
    summary->state = StateName(info.diskState);
    summary->used = info.used;
    summary->free = info.blocks - info.used;
    summary->blocks = info.blocks;
    // The count since the caller's earlier reading: 7 now and 5 before gives 2.
    summary->softErrors = info.softErrors - softErrorsBefore;
    // The track count is derived from the number of blocks; a number that fits no known geometry
    // gives 0 tracks.
    const DiskGeometry *geometry = GeometryOfBlocks(info.blocks);
    summary->tracks = geometry ? geometry->geo_Tracks : 0;
}

void SummarizeDisk(Drive &drive, const RequesterPolicy &restore, ULONG softErrorsBefore, bool hash,
                   DiskSummary *summary)
{
    DiskSummary &s = *summary;
    // Clears what an earlier disk may have left, above all `error`, which decides the form of the
    // JSON.
    s = DiskSummary();
    // Read first: a block whose failure was ignored is not read again.
    StoredDisk disk;
    // The result is held back until the tests of the volume are done, so that a missing or
    // unmountable disk is reported as such and not as a read error.
    LONG readCode = ReadStoredDisk(drive, restore, &disk);
    StoredDisk checked;
    // Done before any return, so the outcome of the check goes with an error as well.
    std::vector<std::string> problems = CheckDisk(drive, &checked);
    s.check = problems.empty() ? "consistent" : problems.front();
    VolumeInfo info;
    if (LONG code = drive.Info(&info)) {
        s.error = ErrorMessage(code);
        return;
    }
    SummarizeVolume(info, softErrorsBefore, &s);
    if (info.diskType == ID_UNREADABLE_DISK) {
        s.error = UnmountableDisk(info);
        return;
    }
    if (info.diskType != ID_DOS_DISK) {
        s.error = ErrorMessage(info.diskType == ID_NO_DISK_PRESENT ? ERROR_NO_DISK : ERROR_NOT_A_DOS_DISK);
        return;
    }
    if (readCode != 0) {
        s.error = ErrorMessage(readCode);
        return;
    }
    std::vector<Entry> entries;
    std::vector<StoredFile> stored;
    if (!ListDisk(drive, disk, false, &entries, &s.damaged, &stored, &s.error) ||
        !DescribeFiles(entries, stored, &s.files, &s.error))
        return;
    s.diskId = StoredId(disk);
    // With `hash` false the loop does not start, and the empty sha256 makes FileJson leave the
    // field out. Damaged files are not in `entries` and so are not hashed.
    for (size_t i = 0; hash && i < entries.size(); i++) {
        std::vector<UBYTE> data;
        if (LONG code = FileBytes(drive, stored, entries[i], &data)) {
            s.error = "\"" + entries[i].name + "\": " + ErrorMessage(code);
            return;
        }
        s.files[i].sha256 = Sha256Hex(data.data(), data.size());
    }
}

// Any state not named here, even an unexpected one, comes out as "read-write".
const char *StateName(LONG diskState)
{
    switch (diskState) {
    case ID_WRITE_PROTECTED: return "write-protected";
    case ID_VALIDATING: return "read-only";
    default: return "read-write";
    }
}

// Works on its own copy of the text and removes the codes for reverse video and reset. The search
// starts afresh after each removal until none is left.
std::string PlainListing(std::string text)
{
    for (const char *sequence : {"\x1b[7m", "\x1b[0m"}) {
        size_t at;
        while ((at = text.find(sequence)) != std::string::npos)
            text.erase(at, std::strlen(sequence));
    }
    return text;
}

std::string FileJson(const FileSummary &f)
{
    return "{\"name\": " + JsonString(f.name) + ", \"petscii\": \"" + HexBytes(f.petscii) + "\", \"bytes\": " + std::to_string(f.bytes) +
           ", \"blocks\": " + std::to_string(f.blocks) + ", \"type\": " + JsonString(f.type) +
           ", \"locked\": " + (f.locked ? "true" : "false") + ", \"closed\": " + (f.closed ? "true" : "false") +
           (f.sha256.empty() ? "" : ", \"sha256\": \"" + f.sha256 + "\"") + "}";
}

// Gives the fields without braces, so that a caller can add its own around them. `files` is
// inserted as it stands and must already be JSON.
std::string InfoJsonFields(const DiskSummary &s, const std::string &files)
{
    return "\"name\": " + JsonString(s.name) + ", \"petscii\": \"" + HexBytes(s.petscii) + "\", \"state\": \"" + s.state + "\", \"used\": " +
           std::to_string(s.used) + ", \"free\": " + std::to_string(s.free) + ", \"blocks\": " +
           std::to_string(s.blocks) + ", \"files\": " + files + ", \"damaged\": " +
           std::to_string(s.damaged.size()) + ", \"soft_errors\": " + std::to_string(s.softErrors);
}

std::string SummaryJson(const std::string &image, const DiskSummary &s)
{
    std::string head = "{\"image\": " + JsonString(image) + ", ";
    std::string check = s.check.empty() ? "" : ", \"check\": " + JsonString(s.check);
    // With an error, the fields filled before it are left out: just the image, the error and the
    // check result, if there is one, are given.
    if (!s.error.empty())
        return head + "\"error\": " + JsonString(s.error) + check + "}";
    std::string files = "[";
    for (size_t i = 0; i < s.files.size(); i++)
        files += (i ? ", " : "") + FileJson(s.files[i]);
    files += "]";
    return head + InfoJsonFields(s, files) + ", \"disk_id\": " + JsonString(s.diskId) +
           ", \"tracks\": " + std::to_string(s.tracks) + check + "}";
}

} // namespace tarnex
