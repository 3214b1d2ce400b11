// bam --json: every sector of the disk as stored, with the file whose chain
// holds it, for a picture of the disk (tarnex serve draws one).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dos_errors.h"
#include "json.h"
#include "names.h"
#include "session.h"
#include "stored_disk.h"

namespace tarnex {

namespace {

struct Holder {
    int slot = -1; // -1: the BAM or the directory
    size_t index = 0;
    bool side = false; // a relative file's side sectors
};

// The disk ID as the handler shows it in the header of its "$" listing:
// the two characters after the quoted 16 of the volume's name.
std::string DiskId(Drive &drive)
{
    std::vector<UBYTE> listing;
    if (drive.ReadFile("$", &listing) != 0)
        return "";
    std::string text(listing.begin(), listing.end());
    size_t open = text.find('"');
    if (open == std::string::npos || open + 21 > text.size() || text[open + 17] != '"')
        return "";
    return Latin1ToUtf8(text.substr(open + 19, 2));
}

} // namespace

int BamJson(const Invocation &in, Session &s)
{
    Drive &drive = s.drive();
    std::vector<UBYTE> image = drive.Image();
    StoredDisk disk = StoredImage(ViewOf(image));
    const UBYTE *bam = StoredSector(disk, kBamTrack, 0);

    // Each sector goes to the first chain that reaches it, as check counts
    // them: the BAM, the directory, then the files in slot order.
    std::map<std::pair<int, int>, Holder> holders;
    holders[{kBamTrack, 0}] = Holder{};
    Walk directory = DirectoryChain(disk);
    for (size_t i = 0; i < directory.sectors.size(); i++)
        holders.insert({directory.sectors[i], Holder{-1, i}});
    for (size_t k = 0; k < directory.sectors.size(); k++) {
        for (int i = 0; i < 8; i++) {
            const UBYTE *entry = StoredSector(disk, directory.sectors[k].first, directory.sectors[k].second) + 32 * i;
            if ((entry[2] & 7) == 0)
                continue; // an empty slot or a deleted file
            int slot = static_cast<int>(k * 8 + i);
            Walk chain = Follow(disk, entry[3], entry[4], disk.layout.Blocks());
            for (size_t n = 0; n < chain.sectors.size(); n++)
                holders.insert({chain.sectors[n], Holder{slot, n}});
            if ((entry[2] & 0x0F) == 4 && entry[21] != 0) {
                Walk side = Follow(disk, entry[21], entry[22], disk.layout.Blocks());
                for (size_t n = 0; n < side.sectors.size(); n++)
                    holders.insert({side.sectors[n], Holder{slot, n, true}});
            }
        }
    }

    std::string out = "{\"disk_id\": " + JsonString(DiskId(drive)) + ", \"tracks\": [";
    for (int track = 1; track <= disk.layout.Tracks(); track++) {
        out += track > 1 ? "],\n [" : "\n [";
        // A track the BAM keeps no entry for (36-40 of a plain 40-track
        // disk) has no free sector.
        ULONG at = disk.layout.BamEntry(track);
        const UBYTE *entry = bam + at;
        for (int sector = 0; sector < disk.layout.Sectors(track); sector++) {
            bool used = at == 0 || ((entry[1 + sector / 8] >> (sector % 8)) & 1) == 0;
            out += std::string(sector ? ", " : "") + "{\"used\": " + (used ? "true" : "false") +
                   (at == 0 ? ", \"in_bam\": false" : "");
            auto h = holders.find({track, sector});
            bool system = h != holders.end() && h->second.slot < 0;
            if (h == holders.end() || system) {
                out += ", \"owner\": null";
            } else {
                int slot = h->second.slot;
                std::string name = static_cast<size_t>(slot) < disk.names.size() ? disk.names[slot] : "";
                out += ", \"owner\": " + JsonString(name) + ", \"slot\": " + std::to_string(slot) +
                       ", \"index\": " + std::to_string(h->second.index) + (h->second.side ? ", \"side\": true" : "");
            }
            out += std::string(", \"system\": ") + (system ? "true" : "false");
            size_t code = disk.layout.Size() + static_cast<size_t>(disk.layout.BlockOf(track, sector));
            // Codes 0 and 1 both mean a good sector.
            if (image.size() > code && image[code] > 1)
                out += ", \"error\": " + std::to_string(image[code]);
            out += "}";
        }
    }
    out += "]]}\n";
    return Output(in, out);
}

} // namespace tarnex
