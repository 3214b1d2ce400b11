// bam and check: the disk's allocation at a glance, and a consistency check
// of the disk as it is stored. Both look at the raw sectors, because what
// they report is the very layout that the handler otherwise keeps to itself
// (and partly mends when it mounts a disk).
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos_errors.h"
#include "host_files.h"
#include "session.h"

namespace tarnex {

namespace {

constexpr int kTracks = 35;
constexpr int kBamTrack = 18;
constexpr int kDirSector = 1;
constexpr int kMaxDirSectors = 18;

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

// A directory name for messages: letters as the handler shows them (the
// disk's lower-case mode), other codes outside plain ASCII as '?'.
std::string ShownName(const UBYTE *field)
{
    std::string name;
    for (int i = 0; i < 16 && field[i] != 0xA0; i++) {
        UBYTE b = field[i];
        if (b >= 0x41 && b <= 0x5A)
            name += static_cast<char>(b + 0x20);
        else if (b >= 0x61 && b <= 0x7A)
            name += static_cast<char>(b - 0x20);
        else if (b >= 0x20 && b < 0x41)
            name += static_cast<char>(b);
        else
            name += '?';
    }
    return "\"" + name + "\"";
}

class Checker {
public:
    explicit Checker(const std::vector<UBYTE> &bytes) : disk_{bytes} {}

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
        for (auto [track, sector] : dirSectors)
            for (int slot = 0; slot < 8; slot++)
                Entry(disk_.Sector(track, sector) + 32 * slot);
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

    void Entry(const UBYTE *entry)
    {
        UBYTE type = entry[2];
        if ((type & 7) == 0)
            return; // an empty slot or a deleted file
        std::string who = "file " + ShownName(entry + 5);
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
            // Runs of sectors, "0-3, 7", to keep a wiped map to a line a track.
            std::string lost;
            int count = 0;
            for (int sector = 0; sector < SectorsOnTrack(track);) {
                if (disk_.Free(track, sector) || owner_.count({track, sector}) != 0) {
                    sector++;
                    continue;
                }
                int last = sector;
                while (last + 1 < SectorsOnTrack(track) && !disk_.Free(track, last + 1) &&
                       owner_.count({track, last + 1}) == 0)
                    last++;
                lost += (lost.empty() ? "" : ", ") + std::to_string(sector) +
                        (last > sector ? "-" + std::to_string(last) : "");
                count += last - sector + 1;
                sector = last + 1;
            }
            if (!lost.empty())
                Problem("track " + std::to_string(track) + ": sector" + (count > 1 ? "s " : " ") + lost +
                        " marked used but in no chain");
        }
    }

    Disk disk_;
    std::map<std::pair<int, int>, std::string> owner_;
    std::vector<std::string> problems_;
};

} // namespace

int CommandBam(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, &status);
    if (!s)
        return status;
    // The disk as the handler holds it, read through its raw image.
    std::vector<UBYTE> bytes;
    if (LONG code = s->drive().ReadFile("$d64", &bytes))
        return FailCode(in, "", code);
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
    out += std::to_string(total) + " blocks free (track 18, the directory's, not counted)\n";
    return Output(in, out);
}

int CommandCheck(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, &status);
    if (!s)
        return status;
    // The disk as stored: the handler recounts the BAM when it mounts a
    // disk, so its own copy would hide the very faults looked for here.
    std::vector<UBYTE> bytes = s->drive().Image();
    std::vector<std::string> problems = Checker(bytes).Run();
    VolumeInfo info;
    if (LONG code = s->drive().Info(&info))
        return FailCode(in, "", code);
    if (info.diskType != ID_DOS_DISK)
        problems.insert(problems.begin(), std::string("the disk does not mount: ") + ErrorMessage(ERROR_NOT_A_DOS_DISK));
    std::string out;
    for (const std::string &p : problems)
        out += p + "\n";
    if (problems.empty())
        out = s->path() + ": consistent\n";
    if (int printed = Output(in, out))
        return printed;
    return problems.empty() ? kExitOk : kExitFailed;
}

} // namespace tarnex
