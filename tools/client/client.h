// A DOS client of the real handler: starts tarnex.handler on a disk in a
// drive of its own and speaks to it only through packets, as a program on
// the platform would. The command line tool and the FUSE mount both use it.
//
// Names given and returned here are host names in UTF-8; the client converts
// them to and from the handler's host form (names.h) and refuses names that
// cannot be converted or are longer than a disk name.
//
// Functions return 0 or an error code of dos_errors.h. Every function of a
// Drive may be called from any thread: one mutex per drive serialises them,
// so the handler sees one packet of this client at a time. The requester
// policy and the clock mode are process-wide, like the host they set.
#ifndef TARNEX_CLIENT_CLIENT_H
#define TARNEX_CLIENT_CLIENT_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <dos/dos.h>
#include <dos/dosextens.h>
#include <host/client.h>

#include "geometry.h"

namespace tarnex {

inline constexpr ULONG kBlockSize = 256;

// The one place where the client tells images by their size: the geometry
// of a .d64 image of `size` bytes (35 or 40 tracks, each perhaps followed
// by an error table, which `withErrors` then says), or none.
const DiskGeometry *ImageGeometry(uint64_t size, bool *withErrors = nullptr);
// Why an image of `size` bytes is refused, for users.
std::string ImageSizeError(uint64_t size);
// The largest disk any image holds: no file can be larger.
ULONG LargestDiskSize();

// One object as the handler examines it.
struct Entry {
    std::string name;    // UTF-8, in the current name form (names.h)
    std::string petscii; // its bytes on the disk, up to the 0xA0 that ends it
    ULONG size = 0;   // bytes
    ULONG blocks = 0; // sectors of its chain (directory scans only)
    LONG slot = -1;   // its directory slot (directory scans only)
    bool locked = false; // the disk refuses to write or delete it
    // Directory scans only: the type's letters as the listing shows them
    // ("PRG", "SEQ", "USR", "REL", "DEL", or another type's three), and
    // whether the file was closed ("*" in the listing when not).
    std::string type;
    bool closed = true;

    // A DEL entry: no file, but a line of the listing (often its art).
    bool IsDelEntry() const { return type == "DEL"; }
};

// The types a file can be given ("prg", "seq", "usr", "del", in any case):
// the type's letters in upper case, or empty for any other name.
std::string TypeToSet(std::string_view name);

// What ACTION_DISK_INFO reports, with the volume's name.
struct VolumeInfo {
    std::string name;    // UTF-8; empty when no volume is mounted
    std::string petscii; // its bytes
    LONG diskState = 0; // ID_WRITE_PROTECTED, ID_VALIDATING, ID_VALIDATED
    LONG diskType = 0;  // ID_DOS_DISK, ID_UNREADABLE_DISK, ID_NO_DISK_PRESENT, 'BUSY'
    ULONG blocks = 0;
    ULONG used = 0;
    ULONG bytesPerBlock = 0;
    ULONG softErrors = 0;
    bool inUse = false;
};

// Why the handler found no volume on a disk in the drive, for users: the
// sectors of track 18 failed to read, or they hold no 1541 file system.
std::string UnmountableDisk(const VolumeInfo &info);

// The handler's read-error requester, as the host formatted it.
struct ReadErrorRequest {
    std::string title;
    std::string text; // UTF-8, lines separated by '\n'
    std::vector<std::string> gadgets; // "Retry", "Ignore", "Ignore All", "Abort All"
};
// Answers: 1 Retry, 2 Ignore, 3 Ignore All, 0 Abort All. Called on the
// handler's thread while a client call waits for its packet, so it must
// not call back into the drive.
using RequesterPolicy = std::function<LONG(const ReadErrorRequest &)>;
inline constexpr LONG kAnswerRetry = 1;
inline constexpr LONG kAnswerIgnore = 2;
inline constexpr LONG kAnswerIgnoreAll = 3;
inline constexpr LONG kAnswerAbortAll = 0;

// Every requester of every handler goes to `policy`; none (the default)
// answers Abort All.
void SetRequesterPolicy(RequesterPolicy policy);

// The host clock: manual (the default; WriteBack moves it) or real time,
// in which the handler's one-second write-back happens by itself.
void UseRealTimeClock(bool realTime);

// The handler that the calling thread starts runs on that thread, switched
// in where the thread waits for its answer, so that a packet costs no
// hand-over between threads. Only for a thread that blocks nowhere but in
// the drive's calls: while it blocks elsewhere the handler cannot run.
void RunHandlerOnThisThread();

// A file opened through the drive; closed by Drive::Close.
struct File;

// What the device did with the disk since the drive started.
struct DeviceTransfers {
    ULONG failedWrites = 0;
    std::vector<bool> written; // per block: written successfully at least once
};

// Gives the image's bytes from `offset` into `buffer` (the drive's own
// storage); false when it cannot give them all.
using ImageFill = std::function<bool(UBYTE *buffer, ULONG offset, ULONG length)>;
// The fill of an image in memory, copied into the drive; `image` must last
// as long as the fill is used.
ImageFill CopyOf(const std::vector<UBYTE> &image);

// The disk as the device holds it, lent for one call: its blocks, and the
// error table it came with (null and 0 for none).
struct ImageView {
    const UBYTE *blocks = nullptr;
    size_t size = 0;
    const UBYTE *table = nullptr;
    size_t tableSize = 0;
};
// The view of an image in memory (of an image size: ImageGeometry).
ImageView ViewOf(const std::vector<UBYTE> &image);

// One drive per program: the handler's state exists once per process.
class Drive {
public:
    struct Options {
        bool writeProtected = false;
        // The fill gives each part of the blocks only when it is first
        // used (HostDiskInsertLazy), for as long as the disk is in the
        // drive: a copy of it is kept until then.
        bool lazy = false;
    };

    // The disk is a copy of `image` (of an image size, ImageGeometry) held
    // in memory; nothing reaches a file.
    static std::unique_ptr<Drive> StartWithImage(const std::vector<UBYTE> &image, const Options &options,
                                                 std::string *error);
    // The same for an image of `size` bytes that `fill` reads straight
    // into the drive; a fill that fails leaves its own `error`.
    static std::unique_ptr<Drive> StartWithImage(ULONG size, const ImageFill &fill, const Options &options,
                                                 std::string *error);
    // The disk is the file itself: the device commits what is written to it
    // as a whole once the handler's write-back has run (host.h). A file that
    // cannot be written is inserted write-protected.
    static std::unique_ptr<Drive> StartWithFile(const std::string &path, const Options &options,
                                                std::string *error);
    // Puts a copy of `image` into the empty drive (disk_change.h takes a
    // disk out) and returns once the handler has mounted it or found it
    // unreadable: the disk change a person makes, so that one handler
    // serves disk after disk.
    bool InsertImage(const std::vector<UBYTE> &image, bool writeProtected, std::string *error);
    bool InsertImage(ULONG size, const ImageFill &fill, bool writeProtected, std::string *error, bool lazy = false);
    ~Drive();
    Drive(const Drive &) = delete;
    Drive &operator=(const Drive &) = delete;

    // Locks: `access` SHARED_LOCK or EXCLUSIVE_LOCK; an empty name is the root.
    LONG Locate(std::string_view name, LONG access, BPTR *lock);
    LONG FreeLock(BPTR lock);
    LONG SameLock(BPTR a, BPTR b, bool *same);
    // `isRoot` may be null.
    LONG ExamineObject(BPTR lock, Entry *entry, bool *isRoot);
    // The directory in its order: the root examined, then every entry that
    // ACTION_EXAMINE_NEXT returns in a scan of every entry, with its type;
    // the DEL entries among them only when `delEntries` asks for them.
    LONG List(std::vector<Entry> *entries, bool delEntries = false);
    // The entry a name finds (a file first, else a DEL entry), with its
    // type as a scan reports it. `listing`, when given, is List's with the
    // DEL entries, made since the directory last changed: many names are
    // then found with one scan.
    LONG Find(std::string_view name, Entry *entry, const std::vector<Entry> *listing = nullptr);
    // Whether a file named "$", which the handler finds before its
    // listing, hides the listing; without a scan of the directory, which
    // follows every file's chain.
    LONG ListingHidden(bool *hidden);

    // mode ACTION_FINDINPUT, ACTION_FINDUPDATE or ACTION_FINDOUTPUT.
    LONG Open(std::string_view name, LONG mode, File **file);
    // Fewer bytes than asked mean the end of the file, or that a sector
    // could not be had; ReadFile tells the two apart.
    LONG Read(File *file, void *buffer, ULONG length, ULONG *got);
    // Stops early with ERROR_DISK_FULL, or CLIENT_SHORT_TRANSFER when a
    // sector could not be had; `written` holds what went onto the disk.
    LONG Write(File *file, const void *data, ULONG length, ULONG *written);
    LONG Seek(File *file, LONG offset, LONG mode, LONG *oldPosition);
    // Frees the File whatever the answer, unless the answer is
    // ERROR_DEVICE_NOT_MOUNTED (the file stays open for when its disk returns).
    LONG Close(File *file);

    // A file's lock (ACTION_SET_PROTECT) and type (ACTION_SET_COMMENT:
    // "PRG", "SEQ", "USR" or "DEL"); a name that finds no file finds a DEL
    // entry. An empty file made "DEL" becomes a DEL entry without data.
    LONG SetLocked(std::string_view name, bool locked);
    LONG SetType(std::string_view name, std::string_view type);
    // The sector step of the open file's later writes, 1-255.
    LONG SetInterleave(File *file, int interleave);

    LONG Delete(std::string_view name);
    LONG Rename(std::string_view from, std::string_view to);
    LONG Relabel(std::string_view name);
    LONG Inhibit(bool inhibit);
    // The drive must be inhibited.
    LONG Format(std::string_view name);
    LONG Info(VolumeInfo *info);

    // A whole file, read to its end; CLIENT_SHORT_TRANSFER when the handler
    // stopped before the size it reports. `knownSize`, the size a listing
    // reported for the file, spares asking for it when the file has it.
    LONG ReadFile(std::string_view name, std::vector<UBYTE> *data, LONG knownSize = -1);
    // Creates or empties the file and writes `data` into it, with an
    // interleave of its own unless it is 0.
    LONG WriteFile(std::string_view name, const UBYTE *data, size_t size, int interleave = 0);

    // Returns once the directory write-back is no longer pending: with the
    // manual clock by moving it past the write-back, in real time by
    // waiting for it. The handler is idle afterwards.
    void WriteBack();
    bool WriteBackPending() const;
    // Commits what the drive holds to the image file of a disk from a file
    // (the handler's update does so after every write-back): call after
    // WriteBack. True when the file holds it all, or the disk is in memory;
    // otherwise errno says why.
    bool Commit();

    // The disk as the device holds it now: its blocks, followed by the
    // error table when the disk came with one. In a disk from memory, a
    // block written successfully has become good in the table, as on the
    // device. Call while the handler is idle (after WriteBack).
    std::vector<UBYTE> Image();
    // The same without a copy, to `use`; false without a disk, else what
    // `use` returns. The drive is locked meanwhile.
    bool UseImage(std::function<bool(const ImageView &)> use);
    // Whether the disk differs from the one that went in, byte for byte.
    bool Changed();
    DeviceTransfers Transfers();
    // The geometry of the disk in the drive; none without a disk.
    const DiskGeometry *Geometry();

    // The drive's unit of the disk device, for taking the disk out and
    // putting another in (disk_change.h).
    struct HostDiskUnit *Unit() const { return unit_; }

private:
    Drive() = default;
    static std::unique_ptr<Drive> Start(struct HostDiskUnit *unit, std::string *error);
    LONG Packet(LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR *res1);
    LONG NamedPacket(LONG type, SIPTR arg1, const std::string &latin1, SIPTR arg3, SIPTR arg4, SIPTR *res1);
    // A packet of a directory entry: Arg2 0 (the root), Arg3 the name as
    // found, Arg4 `arg4`.
    LONG EntryPacket(LONG type, std::string_view name, SIPTR arg4);
    void Quiesce();
    // Puts the disk into the unit; false, with why unless `fill` said it.
    static bool Insert(struct HostDiskUnit *unit, ULONG size, const ImageFill &fill, bool writeProtected, bool lazy,
                       std::string *error);

    mutable std::recursive_mutex lock_;
    struct HostDiskUnit *unit_ = nullptr;
    struct HostHandler *handler_ = nullptr;
    struct MsgPort *port_ = nullptr;
};

} // namespace tarnex

#endif
