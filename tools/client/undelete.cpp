/*
 * Finds directory entries whose type byte is 0, judges whether their sectors can be taken back,
 * and builds the sectors that restore one. ScratchedFiles maps the sectors now in use, then holds
 * each scratched chain against that map and the BAM's free bits. UndeleteBlocks turns one result
 * into whole replacement blocks keyed by block number, leaving the stored disk as it is. It relies
 * on an empty `why` and on the same disk contents the result came from.
 */
#include "undelete.h"

#include "names.h"

namespace tarnex {

namespace {

constexpr UBYTE kClosed = 0x80;

using Owners = std::map<std::pair<int, int>, std::string>;

// The entries of the directory chain, each with its slot.
std::vector<std::pair<int, const UBYTE *>> Entries(const StoredDisk &disk)
{
    std::vector<std::pair<int, const UBYTE *>> entries;
    Walk directory = DirectoryChain(disk);
    // Slots count through the chain, eight entries of 32 bytes to a sector: k = 1, i = 3 is slot
    // 11, at byte 96. UndeleteBlocks reverses this with / 8 and % 8.
    for (size_t k = 0; k < directory.sectors.size(); k++)
        for (int i = 0; i < 8; i++)
            entries.push_back({static_cast<int>(k * 8 + i),
                               StoredSector(disk, directory.sectors[k].first, directory.sectors[k].second) + 32 * i});
    return entries;
}

// Who holds each sector now: the BAM, the directory, and the chains of the
// entries that are not scratched (files, DEL entries, side sectors).
Owners SectorOwners(const StoredDisk &disk)
{
    Owners owners;
    owners[{kBamTrack, 0}] = "the BAM";
    for (auto ts : DirectoryChain(disk).sectors)
        owners.insert({ts, "the directory"});
    // insert keeps an existing owner, so a sector claimed twice stays with the BAM or directory
    // first, then with the lowest slot.
    for (auto [slot, entry] : Entries(disk)) {
        if (entry[2] == 0)
            continue;
        std::string who = Label(disk, entry, slot);
        for (auto ts : Follow(disk, entry[3], entry[4], disk.layout.Blocks()).sectors)
            owners.insert({ts, who});
        if ((entry[2] & 0x0F) == 4 && entry[21] != 0)
            for (auto ts : Follow(disk, entry[21], entry[22], disk.layout.Blocks()).sectors)
                owners.insert({ts, who + " (side sectors)"});
    }
    return owners;
}

// A track the BAM keeps no entry for (36-40 of a plain one) has nothing
// marked, and nothing to mark.
bool MarkedFree(const StoredDisk &disk, int track, int sector)
{
    ULONG at = disk.layout.BamEntry(track);
    const UBYTE *entry = StoredSector(disk, kBamTrack, 0) + at;
    // A set bit means free: sector 10 is bit 2 of entry[2]. With no entry, the test for 0 comes
    // first and the bits are not read.
    return at == 0 || ((entry[1 + sector / 8] >> (sector % 8)) & 1);
}

} // namespace

std::vector<ScratchedFile> ScratchedFiles(const StoredDisk &disk)
{
    std::vector<ScratchedFile> files;
    Owners owners = SectorOwners(disk);
    for (auto [slot, entry] : Entries(disk)) {
        // A slot never used holds no first sector.
        if (entry[2] != 0 || entry[3] == 0)
            continue;
        ScratchedFile f;
        f.slot = slot;
        f.petscii = EntryName(entry);
        f.name = ShowName(f.petscii);
        f.storedBlocks = entry[30] | entry[31] << 8;
        Walk walk = Follow(disk, entry[3], entry[4], disk.layout.Blocks());
        f.sectors = walk.sectors;
        f.why = walk.Reason();
        for (auto [track, sector] : walk.sectors) {
            // A broken chain skips the sector checks; otherwise the first conflict found is the
            // one reported.
            if (!f.why.empty())
                break;
            if (auto owner = owners.find({track, sector}); owner != owners.end())
                f.why = Place(track, sector) + " belongs to " + owner->second;
            else if (!MarkedFree(disk, track, sector))
                f.why = Place(track, sector) + " is marked used in the BAM";
        }
        files.push_back(f);
    }
    return files;
}

std::map<int, std::vector<UBYTE>> UndeleteBlocks(const StoredDisk &disk, const ScratchedFile &file, UBYTE type)
{
    std::map<int, std::vector<UBYTE>> blocks;
    Walk directory = DirectoryChain(disk);
    auto [track, sector] = directory.sectors[file.slot / 8];
    const UBYTE *stored = StoredSector(disk, track, sector);
    std::vector<UBYTE> &dir = blocks[disk.layout.BlockOf(track, sector)] = std::vector<UBYTE>(stored, stored + kBlockSize);
    UBYTE *entry = &dir[32 * (file.slot % 8)];
    entry[2] = static_cast<UBYTE>(kClosed | type);
    // The count comes from the chain followed, not from storedBlocks, low byte first: 300 sectors
    // give 44 and 1.
    entry[30] = static_cast<UBYTE>(file.sectors.size() & 0xFF);
    entry[31] = static_cast<UBYTE>(file.sectors.size() >> 8);

    const UBYTE *bamStored = StoredSector(disk, kBamTrack, 0);
    std::vector<UBYTE> &bam = blocks[disk.layout.BlockOf(kBamTrack, 0)] =
        std::vector<UBYTE>(bamStored, bamStored + kBlockSize);
    for (auto [t, s] : file.sectors) {
        // Offset 0 would put the changes below into the first bytes of the BAM sector.
        if (disk.layout.BamEntry(t) == 0)
            continue;
        UBYTE *bits = &bam[disk.layout.BamEntry(t)];
        bits[1 + s / 8] = static_cast<UBYTE>(bits[1 + s / 8] & ~(1 << (s % 8)));
        // Byte 0 counts the track's free sectors; it stays in step with the bits only because each
        // sector was free before.
        bits[0]--;
    }
    return blocks;
}

} // namespace tarnex
