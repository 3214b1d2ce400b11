/*
 * Turns a disk image into a StoredDisk and reads its directory and files by following sector
 * links. Bytes come from an image view or through the handler; then the layout is found,
 * unreadable blocks are marked and names are made, in that order, as each step needs the ones
 * before. Directory, file list and file data all use the same walk, which ends on damaged chains
 * with a reason.
 */
#include "stored_disk.h"

#include <cstdio>
#include <cstring>

#include "disk_format.h"
#include "dos_errors.h"
#include "names.h"

namespace tarnex {

namespace {

std::string Nameless(int slot)
{
    return "the entry without a name in slot " + std::to_string(slot);
}

// Every slot's name, as the handler shows it (and as Entry::name holds it).
void NameEntries(StoredDisk *disk)
{
    Walk directory = DirectoryChain(*disk);
    // Indexed by slot, deleted entries included. The names keep the form current now, so a later
    // SetNameForm does not change them.
    disk->names.assign(directory.sectors.size() * 8, "");
    for (size_t k = 0; k < directory.sectors.size(); k++) {
        const UBYTE *sector = StoredSector(*disk, directory.sectors[k].first, directory.sectors[k].second);
        for (int i = 0; i < 8; i++)
            disk->names[k * 8 + i] = ShowName(EntryName(sector + 32 * i));
    }
}

} // namespace

DiskLayout DiskLayout::Of(const std::vector<UBYTE> &bytes)
{
    return Of(ViewOf(bytes));
}

DiskLayout DiskLayout::Of(const ImageView &image)
{
    DiskLayout layout;
    if (const DiskGeometry *geometry = ImageGeometry(image.size))
        layout.geometry = geometry;
    // After an unknown size the default geometry stands and may be larger than the image: the BAM
    // is looked at only when its block is surely there.
    if (image.size >= layout.Size())
        layout.bam = FindBamLayout(layout.geometry, image.blocks + layout.BlockOf(kBamTrack, 0) * kBlockSize);
    return layout;
}

int DiskLayout::Sectors(int track) const
{
    return GeometrySectors(geometry, track);
}

bool DiskLayout::Valid(int track, int sector) const
{
    return GeometryBlockOf(geometry, static_cast<ULONG>(track), static_cast<ULONG>(sector)) >= 0;
}

int DiskLayout::BlockOf(int track, int sector) const
{
    return GeometryBlockOf(geometry, static_cast<ULONG>(track), static_cast<ULONG>(sector));
}

ULONG DiskLayout::BamEntry(int track) const
{
    return track <= Tracks() ? BamEntryOffset(bam, track) : 0;
}

std::string DiskLayout::BamName() const
{
    return bam == BAM_SPEEDDOS ? "SpeedDOS" : bam == BAM_DOLPHINDOS ? "DolphinDOS" : "";
}

std::string Place(int track, int sector)
{
    return "track " + std::to_string(track) + " sector " + std::to_string(sector);
}

// The name runs from byte 5 to the first 0xA0 or for 16 bytes, so a full field needs no end mark.
std::string EntryName(const UBYTE *entry)
{
    const char *field = reinterpret_cast<const char *>(entry + 5);
    size_t length = 0;
    while (length < kDiskNameChars && entry[5 + length] != 0xA0)
        length++;
    return std::string(field, length);
}

std::string Label(const StoredDisk &disk, const UBYTE *entry, int slot)
{
    if (entry[5] == 0xA0)
        return Nameless(slot);
    return "file \"" + disk.names[slot] + "\"";
}

// The address is not checked: Valid must hold for it, as it does for the sectors of a Walk. The
// pointer lasts until disk.bytes changes.
const UBYTE *StoredSector(const StoredDisk &disk, int track, int sector)
{
    return &disk.bytes[disk.layout.BlockOf(track, sector) * kBlockSize];
}

std::vector<UBYTE> Walk::Data(const StoredDisk &disk) const
{
    std::vector<UBYTE> data;
    data.reserve(sectors.size() * 254);
    for (size_t i = 0; i < sectors.size(); i++) {
        const UBYTE *bytes = StoredSector(disk, sectors[i].first, sectors[i].second);
        // Byte 1 of a whole chain's last sector is the position of its last used byte: 2 gives one
        // byte, 255 gives 254, 0 or 1 none. A chain cut short gives 254 from each sector reached.
        size_t used = end == Whole && i + 1 == sectors.size() ? (bytes[1] >= 2 ? bytes[1] - 1u : 0u) : 254u;
        data.insert(data.end(), bytes + 2, bytes + 2 + used);
    }
    return data;
}

std::string Walk::Reason() const
{
    switch (end) {
    case Whole: return "";
    case BadLink:
        return sectors.empty() ? "broken chain (its first sector, " + Place(track, sector) + ", does not exist)"
                               : "broken chain (link to " + Place(track, sector) + ", which does not exist)";
    case Circle: return "broken chain (it runs in a circle at " + Place(track, sector) + ")";
    case Unreadable: return "unreadable sector (" + Place(track, sector) + ")";
    case TooLong: return "broken chain (it goes on past " + std::to_string(sectors.size()) + " sectors)";
    }
    return "";
}

// The sector that stops the walk is left out of sectors and named in track and sector instead, so
// an unreadable block's content is never taken for a link.
Walk Follow(const StoredDisk &disk, int track, int sector, size_t limit)
{
    Walk walk;
    std::vector<bool> seen(disk.layout.Blocks());
    while (true) {
        int block = disk.layout.Valid(track, sector) ? disk.layout.BlockOf(track, sector) : -1;
        // The order matters: a block must exist before it indexes seen and unreadable. The limit
        // is tested only when one more sector is asked for, so a chain of exactly that length is
        // whole.
        Walk::End end = block < 0                      ? Walk::BadLink
                        : seen[block]                  ? Walk::Circle
                        : disk.unreadable[block]       ? Walk::Unreadable
                        : walk.sectors.size() == limit ? Walk::TooLong
                                                       : Walk::Whole;
        if (end != Walk::Whole) {
            walk.end = end;
            walk.track = track;
            walk.sector = sector;
            return walk;
        }
        seen[block] = true;
        walk.sectors.push_back({track, sector});
        const UBYTE *data = StoredSector(disk, track, sector);
        if (data[0] == 0)
            return walk;
        track = data[0];
        sector = data[1];
    }
}

Walk DirectoryChain(const StoredDisk &disk)
{
    return Follow(disk, kBamTrack, kDirSector, kMaxDirSectors);
}

StoredDisk StoredImage(const ImageView &image)
{
    StoredDisk disk;
    disk.layout = DiskLayout::Of(image);
    ULONG size = disk.layout.Size(), blocks = disk.layout.Blocks();
    disk.bytes.assign(image.blocks, image.blocks + size);
    disk.unreadable.assign(blocks, false);
    // Codes 0 and 1 leave a block readable, as does a table that ends before it.
    for (ULONG block = 0; block < blocks && block < image.tableSize; block++)
        disk.unreadable[block] = image.table[block] > 1;
    NameEntries(&disk);
    return disk;
}

StoredDisk StoredImage(Drive &drive)
{
    StoredDisk disk;
    drive.UseImage([&disk](const ImageView &image) {
        disk = StoredImage(image);
        return true;
    });
    return disk;
}

std::string StoredFile::Who() const
{
    return nameless ? Nameless(slot) : "\"" + name + "\"";
}

std::string StoredFile::Reason() const
{
    if (nameless && !fault.empty())
        return "no name, " + fault;
    return nameless ? "no name" : fault;
}

LONG ReadStoredDisk(Drive &drive, const RequesterPolicy &restore, StoredDisk *disk)
{
    // The requester names each sector that cannot be read in its last
    // line (the volume's name comes before it); Ignore, not Ignore All,
    // makes it ask again for the next one.
    std::vector<std::pair<int, int>> failed;
    SetRequesterPolicy([&failed](const ReadErrorRequest &r) {
        int track, sector;
        size_t at = r.text.rfind("track ");
        if (at != std::string::npos && std::sscanf(r.text.c_str() + at, "track %d, sector %d", &track, &sector) == 2)
            failed.push_back({track, sector});
        return kAnswerIgnore;
    });
    LONG code = drive.ReadFile("$d64", &disk->bytes);
    // The policy above refers to the local list, so it must be replaced before any return, also
    // when the read failed.
    SetRequesterPolicy(restore);
    const DiskGeometry *geometry = drive.Geometry();
    if (code == 0 && (geometry == nullptr || disk->bytes.size() != GeometryImageSize(geometry, 0)))
        code = CLIENT_SHORT_TRANSFER;
    if (code != 0)
        return code;
    disk->layout = DiskLayout::Of(disk->bytes);
    disk->unreadable.assign(disk->layout.Blocks(), false);
    for (auto [track, sector] : failed) {
        if (!disk->layout.Valid(track, sector))
            continue;
        int block = disk->layout.BlockOf(track, sector);
        // The mark must be set before NameEntries, whose walk stops at an unreadable directory
        // sector. The zeros replace whatever the ignored read left there.
        disk->unreadable[block] = true;
        std::memset(&disk->bytes[block * kBlockSize], 0, kBlockSize);
    }
    NameEntries(disk);
    return 0;
}

// A broken chain gives the data up to the break; only the file's fault tells that it is
// incomplete.
std::vector<UBYTE> StoredData(const StoredDisk &disk, const StoredFile &file)
{
    return Follow(disk, file.track, file.sector, disk.layout.Blocks()).Data(disk);
}

bool StoredFiles(const StoredDisk &disk, std::vector<StoredFile> *files, std::string *error)
{
    files->clear();
    Walk directory = DirectoryChain(disk);
    // A directory that runs in a circle or past its limit is still listed as far as it was walked;
    // a bad link or an unreadable sector refuses it, even after good sectors.
    if (directory.end == Walk::BadLink || directory.end == Walk::Unreadable) {
        *error = "the directory cannot be read: " + directory.Reason();
        return false;
    }
    for (size_t k = 0; k < directory.sectors.size(); k++) {
        for (int i = 0; i < 8; i++) {
            const UBYTE *entry = StoredSector(disk, directory.sectors[k].first, directory.sectors[k].second) + 32 * i;
            if ((entry[2] & 7) == 0)
                continue; // an empty slot or a deleted file
            StoredFile f;
            // Skipped entries count too, to match disk.names: the third entry of the second sector
            // is 8 + 2 = 10.
            f.slot = static_cast<int>(k * 8 + i);
            f.type = entry[2];
            f.name = disk.names[f.slot];
            f.petscii = EntryName(entry);
            f.nameless = entry[5] == 0xA0;
            // Low byte first: 0x2C, 0x01 is 300. This is the entry's own count; sectors holds what
            // the walk reached.
            f.storedBlocks = entry[30] | entry[31] << 8;
            // With all blocks as the limit no chain is TooLong: once every block is seen, a
            // further valid link is a circle.
            Walk walk = Follow(disk, entry[3], entry[4], disk.layout.Blocks());
            f.sectors = static_cast<ULONG>(walk.sectors.size());
            f.fault = walk.Reason();
            f.track = entry[3];
            f.sector = entry[4];
            files->push_back(std::move(f));
        }
    }
    return true;
}

} // namespace tarnex
