// The disk as it is stored: its bytes, read through the handler's raw
// image "$d64" or taken from the device, and what its directory and sector
// chains hold, whether or not the handler can open them. check, validate,
// the salvage of damaged files and the mount's report work from it.
#ifndef TARNEX_CLIENT_STORED_DISK_H
#define TARNEX_CLIENT_STORED_DISK_H

#include <string>
#include <utility>
#include <vector>

#include "client.h"

namespace tarnex {

inline constexpr int kBamTrack = 18;
inline constexpr int kDirSector = 1;
inline constexpr int kMaxDirSectors = 18;

// "track 3 sector 1"
std::string Place(int track, int sector);

// A disk's layout: its geometry, and where its BAM keeps each track's entry
// (the layout the handler finds in the BAM, disk_format.h).
struct DiskLayout {
    const DiskGeometry *geometry = &Geometry1541;
    LONG bam = 0; // BAM_PLAIN, BAM_SPEEDDOS, BAM_DOLPHINDOS

    // The layout of a disk of these bytes (an image, perhaps with its error
    // table, or "$d64"); the 35-track one for bytes of no image size.
    static DiskLayout Of(const std::vector<UBYTE> &bytes);
    static DiskLayout Of(const ImageView &image);

    int Tracks() const { return geometry->geo_Tracks; }
    ULONG Blocks() const { return geometry->geo_Blocks; }
    ULONG Size() const { return Blocks() * kBlockSize; }
    int Sectors(int track) const;
    bool Valid(int track, int sector) const;
    int BlockOf(int track, int sector) const; // the pair must be valid
    // The BAM offset of the track's entry; 0 when the BAM keeps none.
    ULONG BamEntry(int track) const;
    // "SpeedDOS", "DolphinDOS", or empty.
    std::string BamName() const;
};

struct StoredDisk {
    DiskLayout layout;
    std::vector<UBYTE> bytes;     // the disk's blocks; a block that cannot be read holds zeros
    std::vector<bool> unreadable; // per block
    // Each directory slot's name (UTF-8) as the handler shows it.
    std::vector<std::string> names;
};

// Reads "$d64" from the handler, noting every block it cannot read; the
// requester is answered Ignore for each of them, and `restore` is the
// requester policy afterwards. Call before anything else has read the disk:
// a block whose failure was ignored before is not read again.
LONG ReadStoredDisk(Drive &drive, const RequesterPolicy &restore, StoredDisk *disk);
// The disk as the device holds it (Drive::UseImage), its error table
// naming the blocks that cannot be read. Unlike "$d64" it shows the BAM as
// stored: the handler recounts its own copy when it mounts a disk.
StoredDisk StoredImage(const ImageView &image);
// The same of the disk in the drive, copied from the device once.
StoredDisk StoredImage(Drive &drive);

const UBYTE *StoredSector(const StoredDisk &disk, int track, int sector);

// A sector chain followed from its first sector as far as it goes.
struct Walk {
    enum End { Whole, BadLink, Circle, Unreadable, TooLong };
    std::vector<std::pair<int, int>> sectors;
    End end = Whole;
    int track = 0, sector = 0; // the link that fails, or the sector met again or not read

    // The data bytes of the sectors followed: all 254 of each but the last
    // of a whole chain, whose byte 1 is the place of its last data byte.
    std::vector<UBYTE> Data(const StoredDisk &disk) const;
    // Why it goes no further, for messages; empty when whole.
    std::string Reason() const;
};

// Stops at the end, a link off the disk, a sector met again, a sector that
// cannot be read, or after `limit` sectors.
Walk Follow(const StoredDisk &disk, int track, int sector, size_t limit);
// The directory's sectors in chain order: as the handler loads it, each
// sector once and at most 18 of them.
Walk DirectoryChain(const StoredDisk &disk);

// The bytes of an entry's name field up to the 0xA0 that ends it.
std::string EntryName(const UBYTE *entry);
// A file entry in messages: file "name", or its slot when it has no name.
std::string Label(const StoredDisk &disk, const UBYTE *entry, int slot);

// A file entry of the directory (its type's low bits not 0) as stored.
struct StoredFile {
    int slot = 0;
    UBYTE type = 0;
    std::string name;    // UTF-8, as the handler shows it
    std::string petscii; // its bytes
    bool nameless = false; // the name field begins with 0xA0: the handler never lists it
    ULONG storedBlocks = 0; // the count in the entry
    ULONG sectors = 0;      // sectors of the chain that could be followed
    int track = 0, sector = 0; // the chain's first sector, as the entry gives it
    std::vector<UBYTE> data;   // their data bytes, where the caller has read them (StoredData)
    std::string fault;       // why the chain goes no further; empty when whole

    bool Damaged() const { return nameless || !fault.empty(); }
    // Its name in double quotes, or its slot when it has none.
    std::string Who() const;
    // "unreadable sector (track 3 sector 1)", "no name", ... joined.
    std::string Reason() const;
};

// Every file entry in slot order, without its data; false (and why) when
// the directory chain itself cannot be followed.
bool StoredFiles(const StoredDisk &disk, std::vector<StoredFile> *files, std::string *error);
// The data bytes of the sectors of the file's chain that can be followed.
std::vector<UBYTE> StoredData(const StoredDisk &disk, const StoredFile &file);

} // namespace tarnex

#endif
