// An independent builder and reader of 1541 disk images (.d64) for test
// fixtures. It shares no code with the handler, so tests can check the
// handler's disk bytes against a second implementation of the format.
//
// Conventions: names passed as std::string_view are host names, stored as
// the 1541's lower-case character set holds them, small letters at
// 0x41-0x5A and capitals at 0xC1-0xDA, as its shifted keys type them
// ("Hello" -> 0xC8 0x45 0x4C 0x4C 0x4F); names passed as Bytes are stored
// as given (0x61-0x7A, the capitals of older handlers, among them).
// Misuse (a bad track, a full disk, ...) throws, which fails the test.
#ifndef TARNEX_TEST_D64_IMAGE_H
#define TARNEX_TEST_D64_IMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class D64Image {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr size_t kSectorSize = 256;
    static constexpr size_t kBlocks = 683;
    static constexpr size_t kImageSize = kBlocks * kSectorSize; // 174848
    static constexpr size_t kSizeWithErrors = kImageSize + kBlocks; // 175531
    static constexpr int kDirTrack = 18;

    // File type bytes.
    static constexpr uint8_t kDel = 0, kSeq = 1, kPrg = 2, kUsr = 3, kRel = 4;
    static constexpr uint8_t kLocked = 0x40, kClosed = 0x80;

    struct Ts {
        uint8_t track = 0, sector = 0;
        bool operator==(const Ts &) const = default;
    };

    // Geometry. SectorsOnTrack is 0 and BlockOf -1 for a pair off the disk.
    static int SectorsOnTrack(int track);
    static int BlockOf(int track, int sector);
    static Ts TsOf(int block); // throws for a block off the disk
    static size_t OffsetOf(int track, int sector); // throws for a pair off the disk

    // Names: HostName maps letters as above, passes 0x20-0x40 unchanged and
    // throws on anything else (give such names as bytes).
    static Bytes HostName(std::string_view name);
    // The bytes padded with 0xA0 to width (throws if longer).
    static Bytes Padded(const Bytes &bytes, size_t width = 16);
    // The bytes up to the first 0xA0.
    static Bytes Trimmed(std::span<const uint8_t> field);

    // An image of zeros without an error table; Format() makes it a disk.
    D64Image();

    // A blank disk as the 1541 formats it: BAM at 18/0, empty directory at 18/1.
    void Format(std::string_view name, const Bytes &id = {'Y', 'Y'});
    void Format(const Bytes &name, const Bytes &id = {'Y', 'Y'});

    // Raw access.
    std::span<uint8_t, kSectorSize> Sector(int track, int sector);
    std::span<const uint8_t, kSectorSize> Sector(int track, int sector) const;
    std::span<uint8_t, kSectorSize> Bam() { return Sector(kDirTrack, 0); }
    std::span<const uint8_t, kSectorSize> Bam() const { return Sector(kDirTrack, 0); }
    Bytes &Data() { return data_; } // the 174848 disk bytes
    const Bytes &Data() const { return data_; }

    // BAM. An entry is free count then three bytes of free bits (set = free).
    std::span<uint8_t, 4> BamEntry(int track);
    void SetBamEntry(int track, uint8_t count, uint8_t bits0, uint8_t bits1, uint8_t bits2);
    bool IsFree(int track, int sector) const;
    // Change a sector's bit, keeping the track's free count right.
    void SetUsed(int track, int sector);
    void SetFree(int track, int sector);
    int FreeOnTrack(int track) const;             // the stored count
    int FreeTotal(bool withDirTrack = true) const; // sum of the stored counts
    void SetDiskName(std::string_view name);
    void SetDiskName(const Bytes &name);
    void SetDiskId(const Bytes &id);
    void SetDosType(const Bytes &type);
    void SetVersion(uint8_t version) { Bam()[2] = version; }

    // Directory.
    struct Entry {
        uint8_t type = kClosed | kPrg;
        Bytes name; // up to 16 bytes, padded with 0xA0 when stored; read back up to the first 0xA0
        Ts first;
        uint16_t blocks = 0;
        std::array<uint8_t, 9> reserved{}; // bytes 21-29
        // Filled in by Directory() and AddEntry(): the whole name field and
        // where the entry lies.
        std::array<uint8_t, 16> rawName{};
        Ts sector;
        int slot = -1;
    };
    // Stores the entry in the first slot of the directory chain whose type
    // byte is 0, extending the chain on track 18 in the 1541's order when
    // every slot is taken. Returns the entry with its place filled in.
    Entry AddEntry(const Entry &entry);
    // A closed PRG entry of one block whose first sector lies off the disk
    // (track 36): its chain cannot be followed.
    Entry AddBrokenEntry(std::string_view name);
    // The 32 bytes of a directory slot.
    std::span<uint8_t, 32> Slot(Ts sector, int slot);
    // Marks the sector used, makes it an empty last directory sector and
    // links the chain's current last sector to it.
    void AppendDirSector(int track, int sector);
    // Sets a sector's two link bytes, for chains of any shape (loops too).
    void SetLink(int track, int sector, uint8_t nextTrack, uint8_t nextSector);
    // The directory sectors in chain order; throws on a bad link or a loop.
    std::vector<Ts> DirChain() const;
    // Every slot whose type byte is not 0.
    std::vector<Entry> Directory() const;
    // The first entry with this name (a file, type & 7 != 0); throws if none.
    Entry Find(std::string_view name) const;
    Entry Find(const Bytes &name) const;

    // Files. WriteChain stores the bytes as a sector chain in the sectors
    // given (exactly as many as needed) or, when none are given, in the first
    // free sectors outside track 18, and marks them used.
    std::vector<Ts> WriteChain(const Bytes &bytes, std::vector<Ts> sectors = {});
    // WriteChain plus a directory entry with the chain's block count.
    Entry AddFile(std::string_view name, const Bytes &bytes, uint8_t type = kClosed | kPrg,
                  std::vector<Ts> sectors = {});
    Entry AddFile(const Bytes &name, const Bytes &bytes, uint8_t type = kClosed | kPrg,
                  std::vector<Ts> sectors = {});
    static size_t SectorsFor(size_t size) { return size == 0 ? 1 : (size + 253) / 254; }

    struct Chain {
        bool ok = false;
        std::string error;    // why the chain is broken, when !ok
        Bytes bytes;          // the file's contents, when ok
        std::vector<Ts> sectors;
    };
    // Follows a chain from its first sector; never throws.
    Chain ReadChain(Ts first) const;
    // Find(name) then ReadChain; throws if the file is missing or its chain is broken.
    Bytes ReadFile(std::string_view name) const;
    Bytes ReadFile(const Bytes &name) const;

    // Host files: an image of 174848 bytes, or 175531 with an error table.
    void Save(const std::filesystem::path &path) const;
    static D64Image Load(const std::filesystem::path &path);
    static D64Image FromBytes(const Bytes &bytes);

    // Error table, one code per block (1 = no error). Setting a code on an
    // image without a table creates one full of 1s.
    bool HasErrorTable() const { return !errors_.empty(); }
    const Bytes &ErrorTable() const { return errors_; }
    uint8_t ErrorCode(int track, int sector) const; // 1 without a table
    void SetErrorCode(int track, int sector, uint8_t code);
    void DropErrorTable() { errors_.clear(); }

private:
    static void CheckTrack(int track);
    Ts NextDirSector() const;
    Entry ReadSlot(Ts sector, int slot) const;

    Bytes data_;
    Bytes errors_;
};

#endif
