#include "stored_disk.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "dos_errors.h"
#include "format.h"
#include "names.h"

namespace tarnex {

namespace {

std::string Nameless(int slot)
{
    return "the entry without a name in slot " + std::to_string(slot);
}

} // namespace

int SectorsOnTrack(int track)
{
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

bool Valid(int track, int sector)
{
    return track >= 1 && track <= kTracks && sector >= 0 && sector < SectorsOnTrack(track);
}

int BlockOf(int track, int sector)
{
    int block = 0;
    for (int t = 1; t < track; t++)
        block += SectorsOnTrack(t);
    return block + sector;
}

std::string Place(int track, int sector)
{
    return "track " + std::to_string(track) + " sector " + std::to_string(sector);
}

std::string DiskName(const UBYTE *field)
{
    char latin1[17];
    PetsciiToAscii(latin1, field, 16);
    return Latin1ToUtf8(latin1);
}

std::string Label(const UBYTE *entry, int slot)
{
    return entry[5] == 0xA0 ? Nameless(slot) : "file \"" + DiskName(entry + 5) + "\"";
}

const UBYTE *StoredSector(const StoredDisk &disk, int track, int sector)
{
    return &disk.bytes[BlockOf(track, sector) * kBlockSize];
}

std::vector<UBYTE> Walk::Data(const StoredDisk &disk) const
{
    std::vector<UBYTE> data;
    for (size_t i = 0; i < sectors.size(); i++) {
        const UBYTE *bytes = StoredSector(disk, sectors[i].first, sectors[i].second);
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

Walk Follow(const StoredDisk &disk, int track, int sector, size_t limit)
{
    Walk walk;
    std::set<std::pair<int, int>> seen;
    while (true) {
        Walk::End end = !Valid(track, sector)                       ? Walk::BadLink
                        : seen.count({track, sector})               ? Walk::Circle
                        : disk.unreadable[BlockOf(track, sector)]   ? Walk::Unreadable
                        : walk.sectors.size() == limit              ? Walk::TooLong
                                                                    : Walk::Whole;
        if (end != Walk::Whole) {
            walk.end = end;
            walk.track = track;
            walk.sector = sector;
            return walk;
        }
        seen.insert({track, sector});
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

StoredDisk StoredImage(const std::vector<UBYTE> &image)
{
    StoredDisk disk;
    disk.bytes.assign(image.begin(), image.begin() + kImageSize);
    disk.unreadable.assign(kBlocks, false);
    if (image.size() > kImageSize)
        for (ULONG block = 0; block < kBlocks; block++)
            disk.unreadable[block] = image[kImageSize + block] > 1;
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
    std::vector<int> failed;
    SetRequesterPolicy([&failed](const ReadErrorRequest &r) {
        int track, sector;
        size_t at = r.text.rfind("track ");
        if (at != std::string::npos && std::sscanf(r.text.c_str() + at, "track %d, sector %d", &track, &sector) == 2 &&
            Valid(track, sector))
            failed.push_back(BlockOf(track, sector));
        return kAnswerIgnore;
    });
    LONG code = drive.ReadFile("$d64", &disk->bytes);
    SetRequesterPolicy(restore);
    if (code == 0 && disk->bytes.size() != kImageSize)
        code = CLIENT_SHORT_TRANSFER;
    if (code != 0)
        return code;
    disk->unreadable.assign(kBlocks, false);
    for (int block : failed) {
        disk->unreadable[block] = true;
        std::memset(&disk->bytes[block * kBlockSize], 0, kBlockSize);
    }
    return 0;
}

bool StoredFiles(const StoredDisk &disk, std::vector<StoredFile> *files, std::string *error)
{
    files->clear();
    Walk directory = DirectoryChain(disk);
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
            f.slot = static_cast<int>(k * 8 + i);
            f.type = entry[2];
            f.name = DiskName(entry + 5);
            f.nameless = entry[5] == 0xA0;
            f.storedBlocks = entry[30] | entry[31] << 8;
            Walk walk = Follow(disk, entry[3], entry[4], kBlocks);
            f.sectors = static_cast<ULONG>(walk.sectors.size());
            f.data = walk.Data(disk);
            f.fault = walk.Reason();
            files->push_back(f);
        }
    }
    return true;
}

} // namespace tarnex
