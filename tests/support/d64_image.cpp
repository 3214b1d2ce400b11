/*
 * Holds a 35-track disk as one flat byte vector plus an optional vector of error codes. A
 * track/sector pair goes through BlockOf and OffsetOf to become a position in that vector, and
 * Sector hands out a live span there, so the BAM, directory and file methods edit the image in
 * place. AddFile first lets WriteChain claim sectors in the BAM, then AddEntry claims a slot;
 * ReadFile goes back through Find and ReadChain. A new image needs Format before files are added
 * without chosen sectors, because an all-zero BAM has no free sector.
 */
#include "d64_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace {

// Padded adds this byte and Trimmed stops at it, so a stored name that contains 0xA0 itself comes
// back shortened in Entry::name but whole in rawName.
constexpr uint8_t kFill = 0xA0;

std::string TsText(int track, int sector)
{
    return std::to_string(track) + "/" + std::to_string(sector);
}

} // namespace

// --- Geometry ---

int D64Image::SectorsOnTrack(int track)
{
    if (track < 1 || track > 35)
        return 0;
    // The zones add up to kBlocks: 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17 = 683.
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

int D64Image::BlockOf(int track, int sector)
{
    // A bad track has 0 sectors, so every sector number fails this test and the track needs no
    // check of its own.
    if (sector < 0 || sector >= SectorsOnTrack(track))
        return -1;
    int block = 0;
    // Sums the tracks in front: 18/0 is block 17 * 21 = 357 and 18/1 is block 358.
    for (int t = 1; t < track; t++)
        block += SectorsOnTrack(t);
    return block + sector;
}

D64Image::Ts D64Image::TsOf(int block)
{
    // Undoes BlockOf by taking off whole tracks until the rest fits: 358 loses 21 seventeen times
    // and leaves sector 1 of track 18. A negative block fits nowhere and reaches the throw.
    for (int t = 1; t <= 35; t++) {
        if (block >= 0 && block < SectorsOnTrack(t))
            return Ts{static_cast<uint8_t>(t), static_cast<uint8_t>(block)};
        block -= SectorsOnTrack(t);
    }
    throw std::out_of_range("no such block");
}

size_t D64Image::OffsetOf(int track, int sector)
{
    int block = BlockOf(track, sector);
    // The -1 has to be caught before the cast to size_t, which would turn it into a huge offset.
    if (block < 0)
        throw std::out_of_range("no sector " + TsText(track, sector));
    return static_cast<size_t>(block) * kSectorSize;
}

void D64Image::CheckTrack(int track)
{
    if (SectorsOnTrack(track) == 0)
        throw std::out_of_range("no track " + std::to_string(track));
}

// --- Names ---

D64Image::Bytes D64Image::HostName(std::string_view name)
{
    Bytes out;
    for (unsigned char c : name) {
        // The three ranges leave out control characters, 0x5B-0x60 and everything from 0x7B up;
        // those throw, so no character is quietly replaced by another.
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<uint8_t>(c + 0x80));
        else if (c >= 'a' && c <= 'z')
            out.push_back(static_cast<uint8_t>(c - 0x20));
        else if (c >= 0x20 && c <= 0x40)
            out.push_back(c);
        else
            throw std::invalid_argument("give names with this character as bytes: " + std::string(name));
    }
    return out;
}

D64Image::Bytes D64Image::Padded(const Bytes &bytes, size_t width)
{
    if (bytes.size() > width)
        throw std::invalid_argument("text longer than its field");
    Bytes out = bytes;
    out.resize(width, kFill);
    return out;
}

D64Image::Bytes D64Image::Trimmed(std::span<const uint8_t> field)
{
    // A field without any 0xA0 is taken whole, which is how a name of the full 16 bytes survives.
    return Bytes(field.begin(), std::find(field.begin(), field.end(), kFill));
}

// --- Image and format ---

D64Image::D64Image() : data_(kImageSize, 0) {}

void D64Image::Format(std::string_view name, const Bytes &id)
{
    Format(HostName(name), id);
}

// Writes the BAM and the first directory sector and nothing else, like the
// drive's quick format; other sectors keep their bytes.
void D64Image::Format(const Bytes &name, const Bytes &id)
{
    auto bam = Bam();
    // The loop below only switches bits on with |=, so it relies on the bit bytes starting at 0.
    std::fill(bam.begin(), bam.end(), 0);
    bam[0] = kDirTrack;
    bam[1] = 1;
    bam[2] = 'A';
    for (int t = 1; t <= 35; t++) {
        auto e = BamEntry(t);
        int n = SectorsOnTrack(t);
        e[0] = static_cast<uint8_t>(n);
        // Bits for sectors the track lacks stay 0 and so read as used. Track 18 with its 19
        // sectors gets 0xFF 0xFF 0x07.
        for (int s = 0; s < 24; s++)
            if (s < n)
                e[1 + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    }
    // These two calls must follow the loop, since SetUsed ignores a sector that isn't marked free.
    // They bring track 18 from 19 free sectors down to 17; the other tracks keep 664.
    SetUsed(kDirTrack, 0);
    SetUsed(kDirTrack, 1);
    SetDiskName(name);
    bam[160] = bam[161] = kFill;
    SetDiskId(id);
    bam[164] = kFill;
    SetDosType({'2', 'A'});
    std::fill(bam.begin() + 167, bam.begin() + 171, kFill);

    auto dir = Sector(kDirTrack, 1);
    // A type byte of 0 marks a free slot, so clearing the sector empties all eight, and link track
    // 0 makes it the last of the chain.
    std::fill(dir.begin(), dir.end(), 0);
    dir[1] = 0xFF;
}

std::span<uint8_t, D64Image::kSectorSize> D64Image::Sector(int track, int sector)
{
    // The span points into data_ and owns nothing: resizing the vector through Data() can leave it
    // dangling.
    return std::span<uint8_t, kSectorSize>(data_.data() + OffsetOf(track, sector), kSectorSize);
}

std::span<const uint8_t, D64Image::kSectorSize> D64Image::Sector(int track, int sector) const
{
    return std::span<const uint8_t, kSectorSize>(data_.data() + OffsetOf(track, sector), kSectorSize);
}

// --- BAM ---

std::span<uint8_t, 4> D64Image::BamEntry(int track)
{
    CheckTrack(track);
    // Entries start at byte 4, behind the link and version bytes: track 1 lies at 4-7 and track 35
    // at 140-143, right before the disk name at 144.
    return Bam().subspan(static_cast<size_t>(4 * track), 4).first<4>();
}

void D64Image::SetBamEntry(int track, uint8_t count, uint8_t bits0, uint8_t bits1, uint8_t bits2)
{
    // Nothing ties the count to the bits, so a BAM that contradicts itself can be laid down;
    // FreeOnTrack then goes by the count and IsFree by the bits.
    auto e = BamEntry(track);
    e[0] = count;
    e[1] = bits0;
    e[2] = bits1;
    e[3] = bits2;
}

bool D64Image::IsFree(int track, int sector) const
{
    OffsetOf(track, sector); // checks the pair
    // For 18/10 this reads byte 4 * 18 + 1 + 1 = 74, bit 2.
    return (Bam()[static_cast<size_t>(4 * track + 1 + sector / 8)] >> (sector % 8)) & 1;
}

void D64Image::SetUsed(int track, int sector)
{
    // Leaving early keeps the count from dropping twice for one sector, so WriteChain may call
    // this for sectors that are already used.
    if (!IsFree(track, sector))
        return;
    auto e = BamEntry(track);
    e[1 + sector / 8] &= static_cast<uint8_t>(~(1u << (sector % 8)));
    e[0]--;
}

void D64Image::SetFree(int track, int sector)
{
    // As in SetUsed, only a real change of the bit may move the count.
    if (IsFree(track, sector))
        return;
    auto e = BamEntry(track);
    e[1 + sector / 8] |= static_cast<uint8_t>(1u << (sector % 8));
    e[0]++;
}

int D64Image::FreeOnTrack(int track) const
{
    CheckTrack(track);
    return Bam()[static_cast<size_t>(4 * track)];
}

int D64Image::FreeTotal(bool withDirTrack) const
{
    int total = 0;
    for (int t = 1; t <= 35; t++)
        if (withDirTrack || t != kDirTrack)
            total += FreeOnTrack(t);
    return total;
}

void D64Image::SetDiskName(std::string_view name) { SetDiskName(HostName(name)); }

void D64Image::SetDiskName(const Bytes &name)
{
    // Padding to the full 16 bytes also wipes the tail of a longer name stored before.
    Bytes field = Padded(name);
    std::copy(field.begin(), field.end(), Bam().begin() + 144);
}

void D64Image::SetDiskId(const Bytes &id)
{
    if (id.size() != 2)
        throw std::invalid_argument("a disk ID has two bytes");
    std::copy(id.begin(), id.end(), Bam().begin() + 162);
}

void D64Image::SetDosType(const Bytes &type)
{
    if (type.size() != 2)
        throw std::invalid_argument("a DOS type has two bytes");
    std::copy(type.begin(), type.end(), Bam().begin() + 165);
}

// --- Directory ---

std::span<uint8_t, 32> D64Image::Slot(Ts sector, int slot)
{
    if (slot < 0 || slot > 7)
        throw std::out_of_range("no slot " + std::to_string(slot));
    return Sector(sector.track, sector.sector).subspan(static_cast<size_t>(32 * slot)).first<32>();
}

void D64Image::SetLink(int track, int sector, uint8_t nextTrack, uint8_t nextSector)
{
    // Only the sector being changed is checked. The target may lie off the disk or lead back into
    // the chain; DirChain throws on that and ReadChain reports it.
    auto s = Sector(track, sector);
    s[0] = nextTrack;
    s[1] = nextSector;
}

std::vector<D64Image::Ts> D64Image::DirChain() const
{
    std::vector<Ts> chain;
    // Remembering each block visited bounds the walk, since a chain can't hold more sectors than
    // the disk has blocks.
    std::set<int> seen;
    Ts at{kDirTrack, 1};
    for (;;) {
        int block = BlockOf(at.track, at.sector);
        if (block < 0)
            throw std::runtime_error("directory links to " + TsText(at.track, at.sector));
        if (!seen.insert(block).second)
            throw std::runtime_error("directory chain loops at " + TsText(at.track, at.sector));
        chain.push_back(at);
        auto s = Sector(at.track, at.sector);
        // Track 0 ends the chain, whatever byte 1 holds.
        if (s[0] == 0)
            return chain;
        at = Ts{s[0], s[1]};
    }
}

// The 1541 spreads the directory over track 18 three sectors apart.
D64Image::Ts D64Image::NextDirSector() const
{
    // Sector 0 is absent because it holds the BAM.
    static constexpr uint8_t kOrder[] = {1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18};
    std::vector<Ts> chain = DirChain();
    for (uint8_t s : kOrder) {
        Ts ts{kDirTrack, s};
        // The BAM alone isn't enough: a chain sector can be marked free there, and handing it out
        // again would clear its entries and bend the chain into a loop.
        if (IsFree(kDirTrack, s) && std::find(chain.begin(), chain.end(), ts) == chain.end())
            return ts;
    }
    throw std::runtime_error("directory track full");
}

void D64Image::AppendDirSector(int track, int sector)
{
    // Walks the chain before anything is written, so a broken directory throws with the image
    // unchanged.
    Ts last = DirChain().back();
    auto s = Sector(track, sector);
    std::fill(s.begin(), s.end(), 0);
    s[1] = 0xFF;
    SetUsed(track, sector);
    SetLink(last.track, last.sector, static_cast<uint8_t>(track), static_cast<uint8_t>(sector));
}

D64Image::Entry D64Image::AddBrokenEntry(std::string_view name)
{
    Entry entry;
    entry.name = HostName(name);
    // BlockOf gives -1 for track 36, so ReadChain stops at its first step with an error and no
    // sectors.
    entry.first = {36, 0};
    entry.blocks = 1;
    return AddEntry(entry);
}

D64Image::Entry D64Image::AddEntry(const Entry &entry)
{
    // An overlong name throws here, before the directory can be extended for it.
    Bytes name = Padded(entry.name);
    Ts where;
    int slot = -1;
    for (Ts ts : DirChain()) {
        for (int k = 0; k < 8 && slot < 0; k++)
            if (Slot(ts, k)[2] == 0) {
                where = ts;
                slot = k;
            }
        if (slot >= 0)
            break;
    }
    // On a freshly formatted disk the ninth entry gets here: 18/1 is full, NextDirSector picks
    // 18/4 and the entry takes its slot 0.
    if (slot < 0) {
        where = NextDirSector();
        AppendDirSector(where.track, where.sector);
        slot = 0;
    }
    // Bytes 0-1 are the sector's link in slot 0 and are left alone.
    auto e = Slot(where, slot);
    // An entry stored with type 0 leaves its slot free in the eyes of the search above, and the
    // next AddEntry can overwrite it.
    e[2] = entry.type;
    e[3] = entry.first.track;
    e[4] = entry.first.sector;
    std::copy(name.begin(), name.end(), e.begin() + 5);
    std::copy(entry.reserved.begin(), entry.reserved.end(), e.begin() + 21);
    // The block count is stored low byte first: 300 becomes 0x2C 0x01.
    e[30] = static_cast<uint8_t>(entry.blocks & 0xFF);
    e[31] = static_cast<uint8_t>(entry.blocks >> 8);
    // Reading the slot back gives the caller what was really stored, with rawName, sector and slot
    // filled in.
    return ReadSlot(where, slot);
}

D64Image::Entry D64Image::ReadSlot(Ts sector, int slot) const
{
    // The slot isn't checked here; callers must pass 0 to 7.
    auto e = Sector(sector.track, sector.sector).subspan(static_cast<size_t>(32 * slot), 32);
    Entry out;
    out.type = e[2];
    out.first = Ts{e[3], e[4]};
    std::copy(e.begin() + 5, e.begin() + 21, out.rawName.begin());
    out.name = Trimmed(out.rawName);
    std::copy(e.begin() + 21, e.begin() + 30, out.reserved.begin());
    out.blocks = static_cast<uint16_t>(e[30] | (e[31] << 8));
    out.sector = sector;
    out.slot = slot;
    return out;
}

std::vector<D64Image::Entry> D64Image::Directory() const
{
    std::vector<Entry> entries;
    for (Ts ts : DirChain())
        for (int k = 0; k < 8; k++)
            if (Sector(ts.track, ts.sector)[static_cast<size_t>(32 * k + 2)] != 0)
                entries.push_back(ReadSlot(ts, k));
    return entries;
}

D64Image::Entry D64Image::Find(std::string_view name) const { return Find(HostName(name)); }

D64Image::Entry D64Image::Find(const Bytes &name) const
{
    Bytes field = Padded(name);
    // Whole padded fields are compared, so "AB" doesn't match "ABC" and bytes behind the first
    // 0xA0 count too. An entry of type 0x80 appears in Directory() but is passed over here.
    for (const Entry &e : Directory())
        if ((e.type & 7) != 0 && std::equal(field.begin(), field.end(), e.rawName.begin()))
            return e;
    throw std::runtime_error("no file " + std::string(name.begin(), name.end()));
}

// --- Files ---

std::vector<D64Image::Ts> D64Image::WriteChain(const Bytes &bytes, std::vector<Ts> sectors)
{
    // Each sector carries 254 bytes after its link: 254 bytes need one sector, 255 need two, and
    // an empty file still takes one.
    const size_t n = SectorsFor(bytes.size());
    // The search only collects free sectors and marks none, so a full disk throws with the BAM and
    // all data untouched.
    if (sectors.empty()) {
        for (int t = 1; t <= 35 && sectors.size() < n; t++)
            for (int s = 0; t != kDirTrack && s < SectorsOnTrack(t) && sectors.size() < n; s++)
                if (IsFree(t, s))
                    sectors.push_back(Ts{static_cast<uint8_t>(t), static_cast<uint8_t>(s)});
        if (sectors.size() < n)
            throw std::runtime_error("disk full");
    }
    if (sectors.size() != n)
        throw std::invalid_argument("a file of " + std::to_string(bytes.size()) + " bytes needs " +
                                    std::to_string(n) + " sectors");
    // Given sectors must exist and differ, but they aren't checked against the BAM: used ones,
    // even on track 18, are overwritten.
    std::set<int> blocks;
    for (Ts ts : sectors)
        if (!blocks.insert(static_cast<int>(OffsetOf(ts.track, ts.sector) / kSectorSize)).second)
            throw std::invalid_argument("a sector twice in one chain; lay loops with SetLink");

    for (size_t i = 0; i < n; i++) {
        auto s = Sector(sectors[i].track, sectors[i].sector);
        std::fill(s.begin(), s.end(), 0);
        size_t from = i * 254;
        // A file of 300 bytes puts 254 in its first sector and 46 in its second.
        size_t count = std::min<size_t>(254, bytes.size() - from);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, s.begin() + 2);
        if (i + 1 < n) {
            s[0] = sectors[i + 1].track;
            s[1] = sectors[i + 1].sector;
        } else {
            s[0] = 0;
            // Byte 1 of the last sector is the index of its last data byte: 46 bytes give 47, a
            // full sector gives 255 and an empty file gives 1.
            s[1] = static_cast<uint8_t>(count + 1);
        }
        SetUsed(sectors[i].track, sectors[i].sector);
    }
    return sectors;
}

D64Image::Entry D64Image::AddFile(std::string_view name, const Bytes &bytes, uint8_t type,
                                  std::vector<Ts> sectors)
{
    return AddFile(HostName(name), bytes, type, std::move(sectors));
}

D64Image::Entry D64Image::AddFile(const Bytes &name, const Bytes &bytes, uint8_t type,
                                  std::vector<Ts> sectors)
{
    Padded(name); // check the name before anything is written
    // The chain comes before the entry because the entry needs its first sector and its length.
    std::vector<Ts> chain = WriteChain(bytes, std::move(sectors));
    Entry e;
    e.type = type;
    e.name = name;
    e.first = chain.front();
    e.blocks = static_cast<uint16_t>(chain.size());
    return AddEntry(e);
}

D64Image::Chain D64Image::ReadChain(Ts first) const
{
    // On an error the result keeps the sectors and bytes gathered so far, with ok still false.
    Chain c;
    std::set<int> seen;
    Ts at = first;
    for (;;) {
        int block = BlockOf(at.track, at.sector);
        if (block < 0) {
            c.error = "chain links to " + TsText(at.track, at.sector);
            return c;
        }
        if (!seen.insert(block).second) {
            c.error = "chain loops at " + TsText(at.track, at.sector);
            return c;
        }
        c.sectors.push_back(at);
        auto s = Sector(at.track, at.sector);
        if (s[0] != 0) {
            c.bytes.insert(c.bytes.end(), s.begin() + 2, s.end());
            at = Ts{s[0], s[1]};
            continue;
        }
        // With 0 here the copy below would end one byte before it starts, so this case must be
        // turned away first.
        if (s[1] == 0) {
            c.error = "last sector " + TsText(at.track, at.sector) + " has byte 1 = 0";
            return c;
        }
        // A byte 1 of 47 copies bytes 2 to 47, which are 46 bytes; a 1 copies none.
        c.bytes.insert(c.bytes.end(), s.begin() + 2, s.begin() + 1 + s[1]);
        c.ok = true;
        return c;
    }
}

D64Image::Bytes D64Image::ReadFile(std::string_view name) const { return ReadFile(HostName(name)); }

D64Image::Bytes D64Image::ReadFile(const Bytes &name) const
{
    Chain c = ReadChain(Find(name).first);
    if (!c.ok)
        throw std::runtime_error(c.error);
    return c.bytes;
}

// --- Host files and the error table ---

void D64Image::Save(const std::filesystem::path &path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data_.data()), static_cast<std::streamsize>(data_.size()));
    // Without an error table this adds nothing, and the file has the plain image size.
    out.write(reinterpret_cast<const char *>(errors_.data()), static_cast<std::streamsize>(errors_.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers them all.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

D64Image D64Image::Load(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return FromBytes(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

D64Image D64Image::FromBytes(const Bytes &bytes)
{
    if (bytes.size() != kImageSize && bytes.size() != kSizeWithErrors)
        throw std::invalid_argument("not a 35-track image: " + std::to_string(bytes.size()) + " bytes");
    D64Image image;
    std::copy_n(bytes.begin(), kImageSize, image.data_.begin());
    // For a plain image the range is empty, which leaves errors_ empty and means there is no
    // table.
    image.errors_.assign(bytes.begin() + kImageSize, bytes.end());
    return image;
}

uint8_t D64Image::ErrorCode(int track, int sector) const
{
    // The table is indexed by block, so 18/0 is at 357; going through OffsetOf makes a bad pair
    // throw even without a table.
    size_t block = OffsetOf(track, sector) / kSectorSize;
    return errors_.empty() ? 1 : errors_[block];
}

void D64Image::SetErrorCode(int track, int sector, uint8_t code)
{
    size_t block = OffsetOf(track, sector) / kSectorSize;
    // The table is filled with 1s first so that the other sectors go on reporting no error.
    if (errors_.empty())
        errors_.assign(kBlocks, 1);
    errors_[block] = code;
}
