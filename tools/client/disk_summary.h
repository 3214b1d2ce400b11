// What a disk holds, as dir, info and the collection commands show it: the
// files the handler lists with their type and lock, the volume's counts,
// its ID and size, and the state check finds it in. One description, so
// that every program that shows a disk shows the same.
#ifndef TARNEX_CLIENT_DISK_SUMMARY_H
#define TARNEX_CLIENT_DISK_SUMMARY_H

#include <string>
#include <vector>

#include "client.h"
#include "stored_disk.h"

namespace tarnex {

// The stored entry of a slot, or null.
const StoredFile *StoredBySlot(const std::vector<StoredFile> &files, LONG slot);

// The handler's listing and the entries of the stored directory that it
// left out or could only follow by ignoring a sector (`damaged`). The data
// of the latter is never the handler's; with `listedToo` false they are
// taken out of `entries`. `files` (may be null) gets every stored entry.
// DEL entries are listed in their places when `delEntries` asks for them.
// False, with the reason, when the directory cannot be listed.
bool ListDisk(Drive &drive, const StoredDisk &disk, bool listedToo, std::vector<Entry> *entries,
              std::vector<StoredFile> *damaged, std::vector<StoredFile> *files, std::string *error,
              bool delEntries = false);

// One file as dir shows it.
struct FileSummary {
    std::string name;    // UTF-8
    std::string petscii; // its bytes
    ULONG bytes = 0;
    ULONG blocks = 0;
    std::string type; // PRG, SEQ, USR, REL, DEL, or the listing's letters of a type beyond them
    bool locked = false;
    bool closed = true; // "*" in the listing when not
    // The type column of the 1541's listing: "*SEQ<" for an unclosed,
    // locked SEQ file.
    std::string Listed() const { return (closed ? "" : "*") + type + (locked ? "<" : ""); }
    std::string sha256; // of its bytes, in hex; empty when not asked for
};

// The files (and DEL entries) of `entries` with their type and lock; false,
// with the reason, for a file the stored directory does not hold.
bool DescribeFiles(const std::vector<Entry> &entries, const std::vector<StoredFile> &stored,
                   std::vector<FileSummary> *files, std::string *error);

// The bytes of a listed file: through the handler, or from its stored chain
// where the handler would find another entry by its name (one alike but for
// case, or a damaged one before it), so that one file never stands in for
// another.
LONG FileBytes(Drive &drive, const std::vector<StoredFile> &stored, const Entry &entry, std::vector<UBYTE> *data);

// The SHA-256 of `size` bytes, in lower-case hex.
std::string Sha256Hex(const UBYTE *data, size_t size);

// The disk in the drive as a whole.
struct DiskSummary {
    std::string error; // why the disk could not be described; the rest may be missing then
    std::string name;  // the volume's, UTF-8
    std::string petscii; // its bytes
    std::string state; // read-write, read-only (a foreign DOS version) or write-protected
    ULONG used = 0, free = 0, blocks = 0;
    ULONG softErrors = 0; // disk transfers that failed since it went in
    std::string diskId;   // the two ID characters, as the "$" listing shows them
    int tracks = 0;
    std::string check; // "consistent", or the first problem check reports
    std::vector<FileSummary> files;
    std::vector<StoredFile> damaged;
};

// The volume's own figures, from ACTION_DISK_INFO: name, state, counts,
// soft errors since `softErrorsBefore`, tracks.
void SummarizeVolume(const VolumeInfo &info, ULONG softErrorsBefore, DiskSummary *summary);

// Describes the disk in the drive, through the handler. `restore` is the
// requester policy in force afterwards (stored_disk.h); `softErrorsBefore`
// the handler's count of failed transfers before the disk went in. With
// `hash` every file's SHA-256 is taken.
void SummarizeDisk(Drive &drive, const RequesterPolicy &restore, ULONG softErrorsBefore, bool hash,
                   DiskSummary *summary);

// "read-write", "read-only" or "write-protected" for ACTION_DISK_INFO's state.
const char *StateName(LONG diskState);

// The listing without its reverse-video switches.
std::string PlainListing(std::string text);

// {"name", "petscii", "bytes", "blocks", "type", "locked", "closed"[, "sha256"]}
std::string FileJson(const FileSummary &file);
// The members of info --json, "files" given as its JSON text.
std::string InfoJsonFields(const DiskSummary &summary, const std::string &files);
// One image's object for a catalog: "image", the members of info --json
// with the files' objects, "disk_id", "tracks" and "check"; "image" and
// "error" (and "check" when known) for a disk that could not be described.
std::string SummaryJson(const std::string &image, const DiskSummary &summary);

} // namespace tarnex

#endif
