// Scratched files: the entries the drive's scratch leaves behind (type byte
// 0, the name and the first sector kept, the sectors freed in the BAM),
// whether each can be brought back, and the sectors that bring one back.
#ifndef TARNEX_CLIENT_UNDELETE_H
#define TARNEX_CLIENT_UNDELETE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "stored_disk.h"

namespace tarnex {

struct ScratchedFile {
    int slot = 0;
    std::string name;    // UTF-8, in the current name form
    std::string petscii; // its bytes
    ULONG storedBlocks = 0; // the count the entry kept
    std::vector<std::pair<int, int>> sectors; // its chain, as far as it goes
    // Why it cannot come back: its chain breaks, or one of its sectors now
    // belongs to another file or the directory, or the BAM marks it used;
    // empty when it can.
    std::string why;
};

// Every scratched entry of the directory, in slot order, as stored.
std::vector<ScratchedFile> ScratchedFiles(const StoredDisk &disk);

// The sectors that bring back a recoverable `file` as a closed file of
// `type` (0 DEL to 3 USR): its entry with the type and the block count of
// its chain, and the BAM with its sectors used.
std::map<int, std::vector<UBYTE>> UndeleteBlocks(const StoredDisk &disk, const ScratchedFile &file, UBYTE type);

} // namespace tarnex

#endif
