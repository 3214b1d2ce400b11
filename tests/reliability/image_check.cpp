/*
 * Judges a disk image by giving each sector an owner and comparing the result with the BAM.
 * CheckImage first compares the BAM's free counts with its bits, then lets the BAM sector, the
 * directory chain and the file chains claim their sectors, and last looks for used sectors that
 * nothing claimed. Problems are gathered instead of ending the check, so one bad chain does not
 * hide the others. ImageFiles lists the same entries with their contents, by the same test of what
 * counts as a file.
 */
#include "image_check.h"

#include <map>
#include <set>
#include <sstream>

namespace {

std::string At(D64Image::Ts ts)
{
    return std::to_string(ts.track) + "/" + std::to_string(ts.sector);
}

// The low three bits of the type byte are zero in a deleted or unused entry. 0xA0 pads a name
// field, so a name that starts with it is empty.
bool IsFile(const D64Image::Entry &e)
{
    return (e.type & 7) != 0 && e.rawName[0] != 0xA0;
}

} // namespace

std::vector<std::string> CheckImage(const D64Image &disk, bool strict)
{
    std::vector<std::string> problems;
    auto bam = disk.Bam();
    if (bam[2] != 0x41)
        problems.push_back("BAM version byte is " + std::to_string(bam[2]));
    for (int t = 1; t <= 35; t++) {
        int bits = 0;
        for (int s = 0; s < 24; s++) {
            // Four bytes a track from offset 4: the free count, then the sector bits, lowest
            // first. Sector 9 of track 18 is bit 1 of byte 4 + 68 + 1 + 1 = 74.
            bool set = (bam[4 + 4 * (t - 1) + 1 + s / 8] >> (s % 8)) & 1;
            if (set && s >= D64Image::SectorsOnTrack(t))
                problems.push_back("track " + std::to_string(t) + " has a free bit for sector " + std::to_string(s));
            bits += set;
        }
        if (disk.FreeOnTrack(t) != bits)
            problems.push_back("track " + std::to_string(t) + " counts " + std::to_string(disk.FreeOnTrack(t)) +
                               " free sectors, its bits " + std::to_string(bits));
    }

    // Who uses each sector.
    std::map<int, std::string> owner;
    auto claim = [&](D64Image::Ts ts, const std::string &who) {
        int block = D64Image::BlockOf(ts.track, ts.sector);
        // The first owner stays in the map, so a later claim can name both.
        auto [it, fresh] = owner.emplace(block, who);
        if (!fresh)
            problems.push_back("sector " + At(ts) + " belongs to " + it->second + " and to " + who);
        if (disk.IsFree(ts.track, ts.sector))
            problems.push_back("sector " + At(ts) + " of " + who + " is free in the BAM");
    };
    claim({18, 0}, "the BAM");
    std::vector<D64Image::Entry> entries;
    try {
        for (D64Image::Ts ts : disk.DirChain()) {
            if (ts.track != 18)
                problems.push_back("directory sector " + At(ts) + " lies off track 18");
            claim(ts, "the directory");
        }
        entries = disk.Directory();
    } catch (const std::exception &e) {
        // When the chain cannot be followed, entries stays empty and the file checks below have
        // nothing to do.
        problems.push_back(std::string("directory chain: ") + e.what());
    }
    for (const D64Image::Entry &e : entries) {
        if (!IsFile(e))
            continue;
        std::string who = "file " + std::string(e.name.begin(), e.name.end()) + " (slot " + std::to_string(e.slot) +
                          " of " + At(e.sector) + ")";
        D64Image::Chain chain = disk.ReadChain(e.first);
        if (!chain.ok) {
            // A data sector whose write failed after its predecessor's link
            // was written: the file ends in what the sector held before.
            if (!strict && chain.error.find("byte 1 = 0") != std::string::npos)
                continue;
            problems.push_back(who + ": " + chain.error);
            continue;
        }
        for (D64Image::Ts ts : chain.sectors)
            claim(ts, who);
        if (strict && e.blocks != chain.sectors.size())
            problems.push_back(who + " records " + std::to_string(e.blocks) + " blocks, its chain has " +
                               std::to_string(chain.sectors.size()));
    }
    for (int block = 0; block < int(D64Image::kBlocks); block++) {
        D64Image::Ts ts = D64Image::TsOf(block);
        // Runs after all claims are made; a file skipped above has claimed nothing, which passes
        // here because it is skipped only without strict.
        if (strict && !disk.IsFree(ts.track, ts.sector) && owner.count(block) == 0)
            problems.push_back("sector " + At(ts) + " is used in the BAM but by nothing");
    }
    return problems;
}

std::vector<ImageFile> ImageFiles(const D64Image &disk)
{
    std::vector<ImageFile> files;
    for (const D64Image::Entry &e : disk.Directory()) {
        if (!IsFile(e))
            continue;
        D64Image::Chain chain = disk.ReadChain(e.first);
        files.push_back({e.name, chain.bytes, e.type});
    }
    return files;
}
