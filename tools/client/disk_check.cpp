/*
 * Compares a stored disk's BAM with the sectors its directory and file chains really occupy, draws
 * the BAM as a map, and plans and writes a repair. Checker and Validator work alike: they walk the
 * directory, then the chains of its entries, and note the owner of each sector in a map keyed by
 * track and sector. The BAM comes last in both, because a sector without an owner counts as lost
 * or free, so the map must be complete by then. Checker reports; Validator collects changed
 * sectors in a Repair, which ApplyRepair writes through the drive.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_check.h"

#include "disk_format.h"
#include "dos_errors.h"

namespace tarnex {

namespace {

// The bytes of the disk, with the BAM's view of them. A track the BAM
// keeps no entry for has no free sector.
struct Disk {
    ImageView image;
    DiskLayout layout;
    const UBYTE *Sector(int track, int sector) const
    {
        // No range check here: a track and sector read from the disk must pass layout.Valid first,
        // as Checker::Chain does before it follows a link.
        return image.blocks + layout.BlockOf(track, sector) * kBlockSize;
    }
    bool Covered(int track) const { return layout.BamEntry(track) != 0; }
    // An entry is four bytes, the free count and then three bytes of bitmap. Offset 0 stands for
    // "no entry", so ask Covered first; otherwise this would point at the start of the BAM sector.
    const UBYTE *TrackEntry(int track) const { return Sector(kBamTrack, 0) + layout.BamEntry(track); }
    bool Free(int track, int sector) const
    {
        // A set bit means free. Sector 10 is bit 2 (10 % 8) of entry byte 2 (1 + 10 / 8).
        return Covered(track) && ((TrackEntry(track)[1 + sector / 8] >> (sector % 8)) & 1);
    }
    int FreeCount(int track) const { return Covered(track) ? TrackEntry(track)[0] : 0; }
    int BitmapFree(int track) const
    {
        int n = 0;
        // Stops at the track's own sector count, so bitmap bits beyond the last sector do not
        // enter the sum.
        for (int s = 0; s < layout.Sectors(track); s++)
            n += Free(track, s);
        return n;
    }
    // The error code of a block (0 without a table); above 1 it cannot be read.
    UBYTE ErrorCode(int track, int sector) const
    {
        ULONG block = static_cast<ULONG>(layout.BlockOf(track, sector));
        // The table may be shorter than the disk; blocks past its end count as having no error.
        return block < image.tableSize ? image.table[block] : 0;
    }
};

// Both extensions' areas qualify: the handler takes SpeedDOS's.
bool BothExtensions(const Disk &disk)
{
    const UBYTE *bam = disk.Sector(kBamTrack, 0);
    return BamAreaQualifies(disk.layout.geometry, bam, BAM_SPEEDDOS) &&
           BamAreaQualifies(disk.layout.geometry, bam, BAM_DOLPHINDOS);
}

const char kBothExtensions[] = "the BAM holds both SpeedDOS's and DolphinDOS's entries of tracks 36-40: "
                               "SpeedDOS's are taken";

// Sectors of a track in runs, "sectors 0-3, 7", to keep a wiped map to a
// line a track.
std::string Sectors(const std::vector<int> &sectors)
{
    std::string text;
    // The list must be in ascending order, as a run grows only while the next number is one
    // higher. For {0, 1, 2, 3, 7} the first round ends with last = 3 and adds "0-3", the next
    // starts at index 4 and adds "7".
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
    // insert leaves an existing owner in place, so a sector that a file already has stays the
    // file's and is missing from the result.
    for (auto ts : Follow(disk, entry[3], entry[4], disk.layout.Blocks()).sectors)
        if (owner->insert({ts, who}).second)
            claimed.push_back(ts);
    return claimed;
}

// Good for one Run: owner_ and problems_ are never reset, and a second Run would find the
// directory's sectors already owned and report them as crossed.
class Checker {
public:
    Checker(const ImageView &image, const StoredDisk &stored) : disk_{image, stored.layout}, stored_(stored) {}

    std::vector<std::string> Run()
    {
        // Claimed by hand, since the directory walk starts at kDirSector. Without it CheckBam
        // would call this sector used but in no chain, and a file chain running into it would go
        // unnoticed.
        owner_[{kBamTrack, 0}] = "the BAM";
        if (UBYTE version = disk_.Sector(kBamTrack, 0)[2]; version != 'A') {
            char text[96];
            std::snprintf(text, sizeof text, "the BAM's DOS version is 0x%02X, not 'A': the disk mounts read-only",
                          version);
            Problem(text);
        }
        // The order of this list fixes the slot numbers: entry 5 of the third sector is slot 2 * 8
        // + 5 = 21. If the chain breaks off, the entries of the sectors found so far are still
        // checked.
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
        // Holds this chain's sectors alone, which keeps two faults apart: coming back to one of
        // them is a circle and ends the walk, while a sector owned by another chain is reported
        // and the walk goes on.
        std::set<std::pair<int, int>> seen;
        while (true) {
            // Must come before any access to the sector: the numbers come straight from the disk,
            // and BlockOf of a place that does not exist gives no usable offset.
            if (!disk_.layout.Valid(track, sector)) {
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
            // When the sector is taken, nothing is inserted and `it` points to the earlier owner,
            // whose name the message needs.
            auto [it, fresh] = owner_.insert({{track, sector}, who});
            if (!fresh)
                Problem(Place(track, sector) + " belongs to both " + it->second + " and " + who);
            if (disk_.Free(track, sector))
                Problem(Place(track, sector) + " belongs to " + who + " but is marked free");
            // An error code is reported but does not stop the walk; the link is taken from the
            // bytes the image holds for the sector.
            if (UBYTE code = disk_.ErrorCode(track, sector); code > 1)
                Problem(who + ": " + Place(track, sector) + " cannot be read (error code " + std::to_string(code) +
                        ")");
            const UBYTE *data = disk_.Sector(track, sector);
            // Track 0 marks the last sector of a chain. Byte 1 is then no sector number but the
            // index of the last byte in use, so it must not be followed.
            if (data[0] == 0)
                break;
            track = data[0];
            sector = data[1];
        }
        return sectors;
    }

    // Called twice for each slot, once per pass. Type 0x82 has low bits 2 and is handled in the
    // first pass; 0x80 has low bits 0 but is not an empty slot, so it is a DEL entry for the
    // second; 0x00 is skipped in both.
    void Entry(const UBYTE *entry, int slot, bool dels)
    {
        UBYTE type = entry[2];
        if (type == 0 || ((type & 7) == 0) != dels)
            return; // an empty slot, or not in this pass
        std::string who = Label(stored_, entry, slot);
        if ((type & 7) == 0) {
            // ClaimDel returns just the newly claimed sectors, so one shared with a file is not
            // reported as marked free a second time.
            for (auto [track, sector] : ClaimDel(stored_, entry, who, &owner_))
                if (disk_.Free(track, sector))
                    Problem(Place(track, sector) + " belongs to " + who + " but is marked free");
            return;
        }
        // 0xA0 is the padding of names, so a name that begins with it is empty. The entry still
        // occupies sectors, hence its chain is walked all the same.
        if (entry[5] == 0xA0)
            Problem(who + " has no name: the handler does not list it (extract saves it as \"_\")");
        int limit = static_cast<int>(disk_.layout.Blocks());
        // The returned list is not needed here; what counts is the claims left in owner_ and the
        // lines added to the problems.
        Chain(who, entry[3], entry[4], limit);
        // A relative file's side sectors are a chain of their own.
        if ((type & 0x0F) == 4 && entry[21] != 0)
            Chain(who + " (side sectors)", entry[21], entry[22], limit);
    }

    // Needs the claims of all chains. The opposite fault, a sector in a chain but marked free, was
    // reported while the chains were walked, so here it is about counts and lost sectors.
    void CheckBam()
    {
        if (BothExtensions(disk_))
            Problem(kBothExtensions);
        for (int track = 1; track <= disk_.layout.Tracks(); track++) {
            if (!disk_.Covered(track))
                continue; // read, never allocated: no sector of it is free or lost
            // The count byte and the bitmap are stored separately and can disagree: a count of 17
            // over a bitmap with 16 set bits gives a line.
            int counted = disk_.FreeCount(track), free = disk_.BitmapFree(track);
            if (counted != free)
                Problem("track " + std::to_string(track) + ": the BAM counts " + std::to_string(counted) +
                        " free sectors, its bitmap shows " + std::to_string(free));
            std::vector<int> lost;
            for (int sector = 0; sector < disk_.layout.Sectors(track); sector++)
                if (!disk_.Free(track, sector) && owner_.count({track, sector}) == 0)
                    lost.push_back(sector);
            if (!lost.empty())
                Problem("track " + std::to_string(track) + ": " + Sectors(lost) + " marked used but in no chain");
        }
    }

    Disk disk_;
    // A reference, so the caller's StoredDisk must outlive the checker.
    const StoredDisk &stored_;
    // The first chain to claim a sector keeps it; later claimants are named in messages but do not
    // replace it.
    std::map<std::pair<int, int>, std::string> owner_;
    std::vector<std::string> problems_;
};

// Works out a repair without writing to the disk: decisions are read from the stored bytes, and
// changes go into copies held by the Repair. One object serves one Plan, since owner_ is not
// cleared.
class Validator {
public:
    // A negative `bam` takes over the disk's own layout. Passing that same layout explicitly is
    // not equal to this: chosen_ is then true, and Bam also clears the other extension's area if
    // it qualifies as one.
    Validator(const StoredDisk &disk, bool scratchUnclosed, LONG bam)
        : disk_(disk), scratchUnclosed_(scratchUnclosed), bam_(bam < 0 ? disk.layout.bam : bam), chosen_(bam >= 0)
    {
    }

    // False, with the reason, for a disk that cannot be validated.
    bool Plan(Repair *repair, std::string *refusal)
    {
        // Nothing in `repair` is cleared, and Changed would go on from blocks already there, so it
        // must come in empty. After a refusal it can hold part of a plan and must not be applied.
        repair_ = repair;
        if (bam_ != BAM_PLAIN && disk_.layout.Tracks() < 40) {
            *refusal = "a BAM extension is for tracks 36-40, and the disk has " + std::to_string(disk_.layout.Tracks());
            return false;
        }
        // The new BAM sector keeps the old one's name, ID and version, so it cannot be built
        // without readable contents.
        if (disk_.unreadable[disk_.layout.BlockOf(kBamTrack, 0)]) {
            *refusal = "the BAM (" + Place(kBamTrack, 0) + ") cannot be read";
            return false;
        }
        // A directory that breaks off in any way but a circle is refused: the entries behind the
        // break are unknown, and the sectors of their files would end up free.
        Walk directory = DirectoryChain(disk_);
        if (directory.end != Walk::Whole && directory.end != Walk::Circle) {
            *refusal = "the directory cannot be read: " + directory.Reason();
            return false;
        }
        // The handler reads each sector of a circle once: the chain ends
        // where it would come round again.
        if (directory.end == Walk::Circle) {
            auto [track, sector] = directory.sectors.back();
            // The last sector before the repeat holds the link that closes the circle. Track 0
            // with 0xFF makes it the end of the chain, with the whole sector in use.
            UBYTE *last = Changed(track, sector);
            last[0] = 0;
            last[1] = 0xFF;
            repair->changes.push_back("the directory: " + directory.Reason() + ": it ends now at " +
                                      Place(track, sector));
        }
        // Claimed ahead of the files, so that a file chain that runs into the BAM or the directory
        // stops there and these sectors are never marked free.
        owner_[{kBamTrack, 0}] = "the BAM";
        for (auto ts : directory.sectors)
            owner_[ts] = "the directory";
        // DEL entries last, as check takes them.
        for (bool dels : {false, true})
            for (size_t k = 0; k < directory.sectors.size(); k++)
                for (int i = 0; i < 8; i++)
                    if (!Entry(directory.sectors[k], i, static_cast<int>(k * 8 + i), dels, refusal))
                        return false;
        // After all claims, because whatever has no owner now is written as free.
        Bam();
        // Only sectors whose contents change are written.
        for (auto it = repair_->blocks.begin(); it != repair_->blocks.end();)
            it = std::equal(it->second.begin(), it->second.end(), disk_.bytes.begin() + it->first * kBlockSize)
                     ? repair_->blocks.erase(it)
                     : std::next(it);
        // The BAM sector is always copied and rebuilt, even if it comes out the same; such copies
        // have just been dropped, so `blocks` can be empty on success.
        return true;
    }

private:
    // The sector as the repair leaves it.
    UBYTE *Changed(int track, int sector)
    {
        // The first call for a sector copies it, later calls return the same copy, so changes to
        // several entries of one directory sector add up. The pointer stays good across further
        // calls: a map does not move its elements, and the vectors are not resized.
        int block = disk_.layout.BlockOf(track, sector);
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
        // Stops at the first foreign sector, since from there on both chains follow the same
        // links. If the third of five sectors is taken, the result is 2 and the caller sees from 2
        // < 5 that the chains cross.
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

    // False means that the whole plan is refused, not that this entry was skipped. The order of
    // the tests below matters, since each early return decides what is claimed.
    bool Entry(std::pair<int, int> dirSector, int index, int slot, bool dels, std::string *refusal)
    {
        const UBYTE *entry = StoredSector(disk_, dirSector.first, dirSector.second) + 32 * index;
        // A call makes the copy of the directory sector, so it is used just where a byte changes.
        // `entry` keeps pointing at the stored bytes and does not see these changes.
        auto changed = [&] { return Changed(dirSector.first, dirSector.second) + 32 * index; };
        UBYTE type = entry[2];
        if (type == 0 || ((type & 7) == 0) != dels)
            return true;
        std::string who = Label(disk_, entry, slot);
        Walk walk = Follow(disk_, entry[3], entry[4], disk_.layout.Blocks());
        bool del = (type & 7) == 0, unclosed = (type & 0x80) == 0;
        // Type 0 empties the slot. The chain is left unclaimed, which is what frees its sectors in
        // Bam, except those another chain holds. Coming before the test for unreadable sectors, it
        // lets an unclosed file with a broken chain be scratched instead of stopping the plan.
        if (!del && unclosed && scratchUnclosed_) {
            changed()[2] = 0;
            repair_->changes.push_back(who + ": was never closed: scratched, its sectors freed");
            return true;
        }
        // Holds for DEL entries too, as their sectors must also stay marked used.
        if (walk.end == Walk::Unreadable) {
            *refusal = who + ": " + walk.Reason() + ", so the rest of its chain is unknown and would be freed";
            return false;
        }
        if (del) {
            ClaimDel(disk_, entry, who, &owner_);
            return true;
        }
        size_t claimed = Claim(walk, who);
        // With a sector shared, it is open whose data it is, so neither the chain's end nor the
        // block count of this entry is changed.
        bool crossed = claimed < walk.sectors.size();
        size_t blocks = claimed;
        if (!crossed && walk.end != Walk::Whole) {
            // Even the first link leads nowhere, so there is no sector to end the chain in.
            // Returning here also skips the closing and the block count, and the entry stays as
            // stored.
            if (walk.sectors.empty()) {
                repair_->left.push_back(who + ": " + walk.Reason() + ": left as it is");
                return true;
            }
            auto [track, sector] = walk.sectors.back();
            // The last sector that could be followed becomes the end. Its byte 1 is the index of
            // the last byte in use, so 0xFF keeps all 254 data bytes, 2 to 255.
            UBYTE *last = Changed(track, sector);
            last[0] = 0;
            last[1] = 0xFF;
            repair_->changes.push_back(who + ": " + walk.Reason() + ": it ends now at " + Place(track, sector) +
                                       ", with the " + std::to_string(claimed) + " sectors that can be followed");
        }
        // A relative file's side sectors are a chain of their own.
        if ((type & 0x0F) == 4 && entry[21] != 0) {
            // Side sectors are claimed and counted but never cut: a fault in their chain goes into
            // `left`.
            Walk side = Follow(disk_, entry[21], entry[22], disk_.layout.Blocks());
            blocks += Claim(side, who + " (side sectors)");
            if (side.end != Walk::Whole)
                repair_->left.push_back(who + " (side sectors): " + side.Reason() + ": left as it is");
        }
        if (unclosed) {
            // Bit 7 is the closed mark: type 0x02 becomes 0x82, and the file type in the low bits
            // stays.
            changed()[2] = type | 0x80;
            repair_->changes.push_back(who + ": was never closed: closed with the " + std::to_string(blocks) +
                                       " blocks of its chain");
        }
        // Low byte first: 0x2C and 0x01 are 0x012C, 300 blocks. Side sectors count as well, so 10
        // data sectors and 1 side sector must give 11.
        ULONG stored = entry[30] | entry[31] << 8;
        if (!crossed && stored != blocks) {
            changed()[30] = static_cast<UBYTE>(blocks & 0xFF);
            changed()[31] = static_cast<UBYTE>(blocks >> 8);
            repair_->changes.push_back(who + ": block count " + std::to_string(stored) + " corrected to " +
                                       std::to_string(blocks));
        }
        return true;
    }

    // The BAM anew from the sectors claimed, in the chosen layout; name, ID
    // and version stay.
    void Bam()
    {
        // The BAM as it was, read from the stored bytes and not from the copy changed below, so
        // old and new can be compared sector by sector.
        Disk stored{ViewOf(disk_.bytes), disk_.layout};
        DiskLayout target = disk_.layout;
        target.bam = bam_;
        UBYTE *bam = Changed(kBamTrack, 0);
        if (BothExtensions(stored) && !chosen_)
            repair_->left.push_back(std::string(kBothExtensions) +
                                    ": left as it is (--bam speeddos or dolphindos keeps one)");
        // The area of an extension not chosen goes when it was the disk's, or
        // holds one when a layout was chosen: left, it could be taken for the
        // disk's BAM.
        for (LONG other : {BAM_SPEEDDOS, BAM_DOLPHINDOS})
            if (other != bam_ &&
                (other == disk_.layout.bam || (chosen_ && BamAreaQualifies(target.geometry, bam, other)))) {
                // Five entries of four bytes, 20 bytes from the one of track 36 on.
                ULONG at = BamEntryOffset(other, 36);
                std::fill(bam + at, bam + at + 4 * 5, 0);
                repair_->changes.push_back("tracks 36-40: the " + DiskLayout{target.geometry, other}.BamName() +
                                           " entries are cleared");
            }
        for (int track = 1; track <= target.Tracks(); track++) {
            if (target.BamEntry(track) == 0)
                continue;
            UBYTE *e = bam + target.BamEntry(track);
            // Starts with every sector used; the loop sets the bit of each sector without an
            // owner, in the same bit order as Disk::Free reads.
            e[1] = e[2] = e[3] = 0;
            std::vector<int> claimed, lost;
            std::set<std::string> owners;
            int free = 0;
            for (int sector = 0; sector < target.Sectors(track); sector++) {
                auto it = owner_.find({track, sector});
                if (it == owner_.end()) {
                    e[1 + sector / 8] |= static_cast<UBYTE>(1 << (sector % 8));
                    free++;
                    // On a track the old BAM did not cover, Free is false throughout, and without
                    // the second test each unowned sector would be called lost.
                    if (!stored.Free(track, sector) && stored.Covered(track))
                        lost.push_back(sector);
                } else if (stored.Free(track, sector) || !stored.Covered(track)) {
                    claimed.push_back(sector);
                    owners.insert(it->second);
                }
            }
            e[0] = static_cast<UBYTE>(free);
            std::string head = "track " + std::to_string(track) + ": ";
            // There is no old state to compare with, so a newly covered track gets this single
            // line.
            if (!stored.Covered(track)) {
                repair_->changes.push_back(head + "entered in the " + target.BamName() + " BAM, " +
                                           std::to_string(free) + " sectors free");
                continue;
            }
            if (!claimed.empty()) {
                std::string of;
                for (const std::string &o : owners)
                    of += (of.empty() ? "" : ", ") + o;
                repair_->changes.push_back(head + Sectors(claimed) + " of " + of + " marked used (" +
                                           (claimed.size() > 1 ? "they were" : "it was") + " marked free)");
            }
            if (!lost.empty())
                repair_->changes.push_back(head + Sectors(lost) + " in no chain freed");
            // Reports a count that was wrong by its own bitmap and also differs from the new one:
            // count 17, bitmap 15, now 16 gives a line. A count that moves just because sectors
            // were claimed or freed is explained by the lines above.
            if (stored.FreeCount(track) != stored.BitmapFree(track) && stored.FreeCount(track) != free)
                repair_->changes.push_back(head + "free count " + std::to_string(stored.FreeCount(track)) +
                                           " corrected to " + std::to_string(free));
        }
    }

    const StoredDisk &disk_;
    bool scratchUnclosed_;
    LONG bam_;    // the layout the BAM is written in
    bool chosen_; // by the caller, not the disk's own
    // Set by Plan; Changed, Claim, Entry and Bam rely on it and must not run before.
    Repair *repair_ = nullptr;
    std::map<std::pair<int, int>, std::string> owner_;
};


} // namespace

std::string BamMap(const std::vector<UBYTE> &bytes)
{
    Disk disk{ViewOf(bytes), DiskLayout::Of(bytes)};
    std::string out = "track free  sectors ('#' used, '.' free)\n           0         1         2\n"
                      "           012345678901234567890\n";
    int total = 0;
    bool uncovered = false;
    for (int track = 1; track <= disk.layout.Tracks(); track++) {
        // Both forms below are 12 characters wide for any count a byte can hold, so the marks of
        // covered and uncovered tracks line up and the text fits with its end mark.
        char head[16];
        if (disk.Covered(track))
            std::snprintf(head, sizeof head, "%5d %4d%c ", track, disk.FreeCount(track),
                          disk.FreeCount(track) == disk.BitmapFree(track) ? ' ' : '!');
        else
            std::snprintf(head, sizeof head, "%5d    -  ", track);
        out += head;
        uncovered = uncovered || !disk.Covered(track);
        // Covered is asked first, because Free is false on an uncovered track and its sectors
        // would show as used.
        for (int sector = 0; sector < disk.layout.Sectors(track); sector++)
            out += !disk.Covered(track) ? '-' : disk.Free(track, sector) ? '.' : '#';
        out += '\n';
        if (track != kBamTrack)
            total += disk.FreeCount(track);
    }
    out += std::to_string(total) + " blocks free (track 18, the directory's, not counted)\n";
    if (!disk.layout.BamName().empty())
        out += "tracks 36-40 in the BAM as " + disk.layout.BamName() + " keeps them\n";
    if (uncovered)
        out += "tracks 36-40 ('-') are in no BAM: read, but never allocated nor counted free\n";
    return out;
}

std::vector<std::string> CheckDisk(Drive &drive, StoredDisk *stored)
{
    // The disk as stored: the handler recounts the BAM when it mounts a
    // disk, so its own copy would hide the very faults looked for here.
    std::vector<std::string> problems;
    // `stored` is filled before the check, which takes its layout from it and follows DEL chains
    // in it. If the callback does not run, `problems` stays empty and the mount test below is all
    // that can add to it.
    drive.UseImage([&](const ImageView &image) {
        *stored = StoredImage(image);
        problems = Checker(image, *stored).Run();
        return true;
    });
    VolumeInfo info;
    LONG code = drive.Info(&info);
    // Info can succeed for a disk that is not mounted as a DOS disk; the type then supplies the
    // error.
    if (code == 0 && info.diskType != ID_DOS_DISK)
        code = ERROR_NOT_A_DOS_DISK;
    // Put in front, since SummarizeDisk shows just the first problem.
    if (code != 0)
        problems.insert(problems.begin(), std::string("the disk does not mount: ") + ErrorMessage(code));
    return problems;
}

bool PlanRepair(const StoredDisk &disk, bool scratchUnclosed, Repair *repair, std::string *refusal, LONG bam)
{
    return Validator(disk, scratchUnclosed, bam).Plan(repair, refusal);
}

// Returns the first error, or 0. Sectors written before a failure stay written, so the disk can be
// left with part of the repair.
LONG ApplyRepair(Drive &drive, const Repair &repair)
{
    File *image;
    if (LONG code = drive.Open("$d64", ACTION_FINDUPDATE, &image))
        return code;
    LONG code = 0;
    for (const auto &[block, bytes] : repair.blocks) {
        LONG old;
        ULONG written;
        // The image is the blocks in order: the BAM at track 18, sector 0 is block 17 * 21 = 357
        // and starts at byte 357 * 256 = 91392.
        code = drive.Seek(image, static_cast<LONG>(block * kBlockSize), OFFSET_BEGINNING, &old);
        if (code == 0)
            code = drive.Write(image, bytes.data(), kBlockSize, &written);
        if (code != 0)
            break;
    }
    // Closed after a failed write too; the result of Close counts only if nothing failed earlier.
    LONG closed = drive.Close(image);
    if (code == 0)
        code = closed;
    // Inhibiting the drive and releasing it again is what brings about the new mount; after an
    // error it is left out.
    if (code == 0)
        code = drive.Inhibit(true);
    if (code == 0)
        code = drive.Inhibit(false);
    return code;
}

} // namespace tarnex
