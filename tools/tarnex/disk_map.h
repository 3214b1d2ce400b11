// The disk as it is stored, read sector by sector through the handler's raw
// image "$d64": what its directory and sector chains hold, whether or not
// the handler can open them. check, validate and the salvage of damaged
// files work from it.
#ifndef TARNEX_TOOL_DISK_MAP_H
#define TARNEX_TOOL_DISK_MAP_H

#include <string>
#include <vector>

#include "client.h"

namespace tarnex {

struct StoredDisk {
    std::vector<UBYTE> bytes;     // the 174848 bytes; a block that cannot be read holds zeros
    std::vector<bool> unreadable; // per block
};

// Reads "$d64" from the handler, noting every block it cannot read; the
// requester is answered Ignore for each of them, and `restore` is the
// requester policy afterwards. Call before anything else has read the disk:
// a block whose failure was ignored before is not read again.
LONG ReadStoredDisk(Drive &drive, const RequesterPolicy &restore, StoredDisk *disk);

// A file entry of the directory (its type's low bits not 0) as stored.
struct StoredFile {
    int slot = 0;
    UBYTE type = 0;
    std::string name; // UTF-8, as the handler shows it
    bool nameless = false; // the name field begins with 0xA0: the handler never lists it
    ULONG storedBlocks = 0; // the count in the entry
    ULONG sectors = 0;      // sectors of the chain that could be followed
    std::vector<UBYTE> data; // their data bytes
    std::string fault;       // why the chain goes no further; empty when whole

    bool Damaged() const { return nameless || !fault.empty(); }
    // Its name in double quotes, or its slot when it has none.
    std::string Who() const;
    // "unreadable sector (track 3 sector 1)", "no name", ... joined.
    std::string Reason() const;
};

// Every file entry in slot order; false (and why) when the directory chain
// itself cannot be followed.
bool StoredFiles(const StoredDisk &disk, std::vector<StoredFile> *files, std::string *error);

} // namespace tarnex

#endif
