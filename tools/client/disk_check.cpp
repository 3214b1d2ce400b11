#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_check.h"

#include "dos_errors.h"

namespace tarnex {

namespace {

// The 174848 bytes of the disk, with the BAM's view of them.
struct Disk {
    const std::vector<UBYTE> &bytes; // the image, the error table after it if any
    const UBYTE *Sector(int track, int sector) const { return &bytes[BlockOf(track, sector) * kBlockSize]; }
    const UBYTE *TrackEntry(int track) const { return Sector(kBamTrack, 0) + 4 * track; }
    bool Free(int track, int sector) const { return (TrackEntry(track)[1 + sector / 8] >> (sector % 8)) & 1; }
    int FreeCount(int track) const { return TrackEntry(track)[0]; }
    int BitmapFree(int track) const
    {
        int n = 0;
        for (int s = 0; s < SectorsOnTrack(track); s++)
            n += Free(track, s);
        return n;
    }
    // The error code of a block (0 without a table); above 1 it cannot be read.
    UBYTE ErrorCode(int track, int sector) const
    {
        return bytes.size() > kImageSize ? bytes[kImageSize + BlockOf(track, sector)] : 0;
    }
};

// Sectors of a track in runs, "sectors 0-3, 7", to keep a wiped map to a
// line a track.
std::string Sectors(const std::vector<int> &sectors)
{
    std::string text;
    for (size_t i = 0; i < sectors.size();) {
        size_t last = i;
        while (last + 1 < sectors.size() && sectors[last + 1] == sectors[last] + 1)
            last++;
        text += (text.empty() ? "" : ", ") + std::to_string(sectors[i]) +
                (last > i ? "-" + std::to_string(sectors[last]) : "");
        i = last + 1;
    }
    return (sectors.size() > 1 ? "sectors " : "sector ") + text;
}


// The sectors of a DEL entry's chain, as far as it goes: no file to the
// handler, but the drive's own validate keeps them, so they must be marked
// used.
// Its faults are not reported: such entries often only draw a line in the
// listing. Returns the sectors claimed.
std::vector<std::pair<int, int>> ClaimDel(const StoredDisk &disk, const UBYTE *entry, const std::string &who,
                                          std::map<std::pair<int, int>, std::string> *owner)
{
    std::vector<std::pair<int, int>> claimed;
    for (auto ts : Follow(disk, entry[3], entry[4], kBlocks).sectors)
        if (owner->insert({ts, who}).second)
            claimed.push_back(ts);
    return claimed;
}

class Checker {
public:
    Checker(const std::vector<UBYTE> &bytes, const StoredDisk &stored) : disk_{bytes}, stored_(stored) {}

    std::vector<std::string> Run()
    {
        owner_[{kBamTrack, 0}] = "the BAM";
        if (UBYTE version = disk_.Sector(kBamTrack, 0)[2]; version != 'A') {
            char text[96];
            std::snprintf(text, sizeof text, "the BAM's DOS version is 0x%02X, not 'A': the disk mounts read-only",
                          version);
            Problem(text);
        }
        std::vector<std::pair<int, int>> dirSectors = Chain("the directory", kBamTrack, kDirSector, kMaxDirSectors);
        // DEL entries last: one that shares a file's sectors (as a line in
        // the listing often does) takes nothing from the file.
        for (bool dels : {false, true})
            for (size_t k = 0; k < dirSectors.size(); k++)
                for (int i = 0; i < 8; i++)
                    Entry(disk_.Sector(dirSectors[k].first, dirSectors[k].second) + 32 * i,
                          static_cast<int>(k * 8 + i), dels);
        CheckBam();
        return problems_;
    }

private:
    void Problem(const std::string &text) { problems_.push_back(text); }

    // Follows a chain and claims its sectors for `who`; stops at the end, a
    // link out of range, a loop, or after `limit` sectors.
    std::vector<std::pair<int, int>> Chain(const std::string &who, int track, int sector, int limit)
    {
        std::vector<std::pair<int, int>> sectors;
        std::set<std::pair<int, int>> seen;
        while (true) {
            if (!Valid(track, sector)) {
                Problem(who + ": link to " + Place(track, sector) + ", which does not exist");
                break;
            }
            if (!seen.insert({track, sector}).second) {
                Problem(who + ": the chain runs in a circle at " + Place(track, sector));
                break;
            }
            if (static_cast<int>(sectors.size()) == limit) {
                Problem(who + ": the chain goes on past " + std::to_string(limit) + " sectors");
                break;
            }
            sectors.push_back({track, sector});
            auto [it, fresh] = owner_.insert({{track, sector}, who});
            if (!fresh)
                Problem(Place(track, sector) + " belongs to both " + it->second + " and " + who);
            if (disk_.Free(track, sector))
                Problem(Place(track, sector) + " belongs to " + who + " but is marked free");
            if (UBYTE code = disk_.ErrorCode(track, sector); code > 1)
                Problem(who + ": " + Place(track, sector) + " cannot be read (error code " + std::to_string(code) +
                        ")");
            const UBYTE *data = disk_.Sector(track, sector);
            if (data[0] == 0)
                break;
            track = data[0];
            sector = data[1];
        }
        return sectors;
    }

    void Entry(const UBYTE *entry, int slot, bool dels)
    {
        UBYTE type = entry[2];
        if (type == 0 || ((type & 7) == 0) != dels)
            return; // an empty slot, or not in this pass
        std::string who = Label(stored_, entry, slot);
        if ((type & 7) == 0) {
            for (auto [track, sector] : ClaimDel(stored_, entry, who, &owner_))
                if (disk_.Free(track, sector))
                    Problem(Place(track, sector) + " belongs to " + who + " but is marked free");
            return;
        }
        if (entry[5] == 0xA0)
            Problem(who + " has no name: the handler does not list it (extract saves it as \"_\")");
        Chain(who, entry[3], entry[4], static_cast<int>(kBlocks));
        // A relative file's side sectors are a chain of their own.
        if ((type & 0x0F) == 4 && entry[21] != 0)
            Chain(who + " (side sectors)", entry[21], entry[22], static_cast<int>(kBlocks));
    }

    void CheckBam()
    {
        for (int track = 1; track <= kTracks; track++) {
            int counted = disk_.FreeCount(track), free = disk_.BitmapFree(track);
            if (counted != free)
                Problem("track " + std::to_string(track) + ": the BAM counts " + std::to_string(counted) +
                        " free sectors, its bitmap shows " + std::to_string(free));
            std::vector<int> lost;
            for (int sector = 0; sector < SectorsOnTrack(track); sector++)
                if (!disk_.Free(track, sector) && owner_.count({track, sector}) == 0)
                    lost.push_back(sector);
            if (!lost.empty())
                Problem("track " + std::to_string(track) + ": " + Sectors(lost) + " marked used but in no chain");
        }
    }

    Disk disk_;
    const StoredDisk &stored_;
    std::map<std::pair<int, int>, std::string> owner_;
    std::vector<std::string> problems_;
};

class Validator {
public:
    Validator(const StoredDisk &disk, bool scratchUnclosed) : disk_(disk), scratchUnclosed_(scratchUnclosed) {}

    // False, with the reason, for a disk that cannot be validated.
    bool Plan(Repair *repair, std::string *refusal)
    {
        repair_ = repair;
        if (disk_.unreadable[BlockOf(kBamTrack, 0)]) {
            *refusal = "the BAM (" + Place(kBamTrack, 0) + ") cannot be read";
            return false;
        }
        Walk directory = DirectoryChain(disk_);
        if (directory.end != Walk::Whole && directory.end != Walk::Circle) {
            *refusal = "the directory cannot be read: " + directory.Reason();
            return false;
        }
        // The handler reads each sector of a circle once: the chain ends
        // where it would come round again.
        if (directory.end == Walk::Circle) {
            auto [track, sector] = directory.sectors.back();
            UBYTE *last = Changed(track, sector);
            last[0] = 0;
            last[1] = 0xFF;
            repair->changes.push_back("the directory: " + directory.Reason() + ": it ends now at " +
                                      Place(track, sector));
        }
        owner_[{kBamTrack, 0}] = "the BAM";
        for (auto ts : directory.sectors)
            owner_[ts] = "the directory";
        // DEL entries last, as check takes them.
        for (bool dels : {false, true})
            for (size_t k = 0; k < directory.sectors.size(); k++)
                for (int i = 0; i < 8; i++)
                    if (!Entry(directory.sectors[k], i, static_cast<int>(k * 8 + i), dels, refusal))
                        return false;
        Bam();
        // Only sectors whose contents change are written.
        for (auto it = repair_->blocks.begin(); it != repair_->blocks.end();)
            it = std::equal(it->second.begin(), it->second.end(), disk_.bytes.begin() + it->first * kBlockSize)
                     ? repair_->blocks.erase(it)
                     : std::next(it);
        return true;
    }

private:
    // The sector as the repair leaves it.
    UBYTE *Changed(int track, int sector)
    {
        int block = BlockOf(track, sector);
        auto it = repair_->blocks.find(block);
        if (it == repair_->blocks.end()) {
            const UBYTE *stored = StoredSector(disk_, track, sector);
            it = repair_->blocks.emplace(block, std::vector<UBYTE>(stored, stored + kBlockSize)).first;
        }
        return it->second.data();
    }

    // Claims the sectors of a walk for `who` up to the first that another
    // chain has; returns how many it claimed.
    size_t Claim(const Walk &walk, const std::string &who)
    {
        for (size_t i = 0; i < walk.sectors.size(); i++) {
            auto [it, fresh] = owner_.insert({walk.sectors[i], who});
            if (!fresh) {
                repair_->left.push_back(Place(walk.sectors[i].first, walk.sectors[i].second) + " belongs to both " +
                                        it->second + " and " + who + ": left as it is");
                return i;
            }
        }
        return walk.sectors.size();
    }

    bool Entry(std::pair<int, int> dirSector, int index, int slot, bool dels, std::string *refusal)
    {
        const UBYTE *entry = StoredSector(disk_, dirSector.first, dirSector.second) + 32 * index;
        auto changed = [&] { return Changed(dirSector.first, dirSector.second) + 32 * index; };
        UBYTE type = entry[2];
        if (type == 0 || ((type & 7) == 0) != dels)
            return true;
        std::string who = Label(disk_, entry, slot);
        Walk walk = Follow(disk_, entry[3], entry[4], kBlocks);
        bool del = (type & 7) == 0, unclosed = (type & 0x80) == 0;
        if (!del && unclosed && scratchUnclosed_) {
            changed()[2] = 0;
            repair_->changes.push_back(who + ": was never closed: scratched, its sectors freed");
            return true;
        }
        if (walk.end == Walk::Unreadable) {
            *refusal = who + ": " + walk.Reason() + ", so the rest of its chain is unknown and would be freed";
            return false;
        }
        if (del) {
            ClaimDel(disk_, entry, who, &owner_);
            return true;
        }
        size_t claimed = Claim(walk, who);
        bool crossed = claimed < walk.sectors.size();
        size_t blocks = claimed;
        if (!crossed && walk.end != Walk::Whole) {
            if (walk.sectors.empty()) {
                repair_->left.push_back(who + ": " + walk.Reason() + ": left as it is");
                return true;
            }
            auto [track, sector] = walk.sectors.back();
            UBYTE *last = Changed(track, sector);
            last[0] = 0;
            last[1] = 0xFF;
            repair_->changes.push_back(who + ": " + walk.Reason() + ": it ends now at " + Place(track, sector) +
                                       ", with the " + std::to_string(claimed) + " sectors that can be followed");
        }
        // A relative file's side sectors are a chain of their own.
        if ((type & 0x0F) == 4 && entry[21] != 0) {
            Walk side = Follow(disk_, entry[21], entry[22], kBlocks);
            blocks += Claim(side, who + " (side sectors)");
            if (side.end != Walk::Whole)
                repair_->left.push_back(who + " (side sectors): " + side.Reason() + ": left as it is");
        }
        if (unclosed) {
            changed()[2] = type | 0x80;
            repair_->changes.push_back(who + ": was never closed: closed with the " + std::to_string(blocks) +
                                       " blocks of its chain");
        }
        ULONG stored = entry[30] | entry[31] << 8;
        if (!crossed && stored != blocks) {
            changed()[30] = static_cast<UBYTE>(blocks & 0xFF);
            changed()[31] = static_cast<UBYTE>(blocks >> 8);
            repair_->changes.push_back(who + ": block count " + std::to_string(stored) + " corrected to " +
                                       std::to_string(blocks));
        }
        return true;
    }

    // The BAM anew from the sectors claimed; name, ID and version stay.
    void Bam()
    {
        Disk stored{disk_.bytes};
        UBYTE *bam = Changed(kBamTrack, 0);
        for (int track = 1; track <= kTracks; track++) {
            UBYTE *e = bam + 4 * track;
            e[1] = e[2] = e[3] = 0;
            std::vector<int> claimed, lost;
            std::set<std::string> owners;
            int free = 0;
            for (int sector = 0; sector < SectorsOnTrack(track); sector++) {
                auto it = owner_.find({track, sector});
                if (it == owner_.end()) {
                    e[1 + sector / 8] |= static_cast<UBYTE>(1 << (sector % 8));
                    free++;
                    if (!stored.Free(track, sector))
                        lost.push_back(sector);
                } else if (stored.Free(track, sector)) {
                    claimed.push_back(sector);
                    owners.insert(it->second);
                }
            }
            e[0] = static_cast<UBYTE>(free);
            std::string head = "track " + std::to_string(track) + ": ";
            if (!claimed.empty()) {
                std::string of;
                for (const std::string &o : owners)
                    of += (of.empty() ? "" : ", ") + o;
                repair_->changes.push_back(head + Sectors(claimed) + " of " + of + " marked used (" +
                                           (claimed.size() > 1 ? "they were" : "it was") + " marked free)");
            }
            if (!lost.empty())
                repair_->changes.push_back(head + Sectors(lost) + " in no chain freed");
            if (stored.FreeCount(track) != stored.BitmapFree(track) && stored.FreeCount(track) != free)
                repair_->changes.push_back(head + "free count " + std::to_string(stored.FreeCount(track)) +
                                           " corrected to " + std::to_string(free));
        }
    }

    const StoredDisk &disk_;
    bool scratchUnclosed_;
    Repair *repair_ = nullptr;
    std::map<std::pair<int, int>, std::string> owner_;
};


} // namespace

std::string BamMap(const std::vector<UBYTE> &bytes)
{
    Disk disk{bytes};
    std::string out = "track free  sectors ('#' used, '.' free)\n           0         1         2\n"
                      "           012345678901234567890\n";
    int total = 0;
    for (int track = 1; track <= kTracks; track++) {
        char head[16];
        std::snprintf(head, sizeof head, "%5d %4d%c ", track, disk.FreeCount(track),
                      disk.FreeCount(track) == disk.BitmapFree(track) ? ' ' : '!');
        out += head;
        for (int sector = 0; sector < SectorsOnTrack(track); sector++)
            out += disk.Free(track, sector) ? '.' : '#';
        out += '\n';
        if (track != kBamTrack)
            total += disk.FreeCount(track);
    }
    return out + std::to_string(total) + " blocks free (track 18, the directory's, not counted)\n";
}

std::vector<std::string> CheckDisk(Drive &drive, StoredDisk *stored)
{
    // The disk as stored: the handler recounts the BAM when it mounts a
    // disk, so its own copy would hide the very faults looked for here.
    std::vector<UBYTE> bytes = drive.Image();
    *stored = StoredImage(drive, bytes);
    std::vector<std::string> problems = Checker(bytes, *stored).Run();
    VolumeInfo info;
    LONG code = drive.Info(&info);
    if (code == 0 && info.diskType != ID_DOS_DISK)
        code = ERROR_NOT_A_DOS_DISK;
    if (code != 0)
        problems.insert(problems.begin(), std::string("the disk does not mount: ") + ErrorMessage(code));
    return problems;
}

bool PlanRepair(const StoredDisk &disk, bool scratchUnclosed, Repair *repair, std::string *refusal)
{
    return Validator(disk, scratchUnclosed).Plan(repair, refusal);
}

} // namespace tarnex
