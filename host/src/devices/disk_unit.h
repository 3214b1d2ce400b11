// The disk device's units: the state of one drive and the disk in it.
#ifndef HOST_DEVICES_DISK_UNIT_H
#define HOST_DEVICES_DISK_UNIT_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <devices/trackdisk.h>

#include "internal.h"

namespace host {

constexpr ULONG kBlockSize = 256;
constexpr ULONG kMaxBlocks = HOST_DISK_MAX_BLOCKS;
// What a lazy fill reads at once: whole pages of the storage, and the
// directory track in one chunk.
constexpr ULONG kChunkSize = 16384;

// The blocks of an image of `size` bytes (every block, then perhaps one
// error code per block), and whether it has the table; 0 for no image size.
ULONG ImageBlocks(UQUAD size, bool *withTable);

// Growth that leaves the new bytes as they are, so that a page is touched
// only where something is written: the blocks kept as they were are few as
// a rule, and the disk's storage is written whole as soon as it grows, or
// chunk by chunk as it is used (a lazy fill).
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) {}
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }
};
using DiskBytes = std::vector<UBYTE, UninitializedAllocator<UBYTE>>;

// What a block held when its disk went in, kept from the block's first
// change on: not changed yet, every byte of it one value (a free block, as
// a rule; the value is kept), or the whole block, in `before`.
constexpr WORD kBlockUnchanged = -1;
constexpr WORD kBlockKept = 256;

class DiskDevice;

// What io_Unit points at: the platform's Unit, followed by the way back to
// the drive (a plain record, so the cast from Unit is sound).
struct DiskUnitRecord {
    struct Unit unit;
    struct HostDiskUnit *drive;
};

struct DiskChangeInt {
    IORequest *request; // the TD_ADDCHANGEINT request the device keeps
    Interrupt *interrupt;
};

} // namespace host

struct HostDiskUnit {
    host::DiskDevice *device;
    ULONG number;
    host::DiskUnitRecord record{};

    ULONG DiskSize() const { return ULONG(data.size()); }
    ULONG Blocks() const { return DiskSize() / host::kBlockSize; }

    // Guards everything below down to `log`. Commands come from the
    // handler's thread while a test inserts and removes from its own.
    std::mutex lock;
    bool present = false;
    bool protect = false;
    bool readOnlyFile = false;          // the file could only be opened for reading
    host::DiskBytes data;               // every block while present
    std::vector<UBYTE> errors;          // one code per block, or empty
    bool withTable = false;             // the disk came with its error table
    // The disk as it went in (HostDiskChanged): per block kBlockUnchanged,
    // the one value of its bytes, or kBlockKept; the kept blocks' bytes at
    // their places in `before`, which grows at the first of them; the table.
    std::vector<WORD> firstBytes;
    host::DiskBytes before;
    std::vector<UBYTE> errorsBefore;
    int fd = -1;                        // the backing file, or -1 in memory
    std::string path;                   // where the backing file lies (links resolved)
    bool dirty = false;                 // the file lacks writes held in `data` and `errors`
    // A lazy fill (never for a backing file): what gives the chunks of
    // `data` not filled yet, dropped once all are or the disk leaves.
    HostDiskFill lazyFill = nullptr;
    APTR lazyUser = nullptr;
    std::vector<bool> filled;           // per chunk of `data`
    ULONG changeCount = 0;
    bool motor = false;
    ULONG openFlags = 0;
    std::map<ULONG, LONG> readFaults;   // block -> failures left (-1: always)
    std::map<ULONG, LONG> writeFaults;
    // Faults of the n-th transfer, whatever its block.
    struct NthFault {
        LONG skip = 0;   // transfers still to let pass
        LONG count = 0;  // failures still to give; -1: no end; 0: no rule
    };
    NthFault nthRead, nthWrite;
    std::vector<HostDiskCommand> log;
    bool logging = true;
    HostDiskWriteTally tally{};

    // Guards the change interrupts, and is held while they run, so that
    // once TD_REMCHANGEINT has returned its interrupt is never called again.
    // Taken before `lock` when both are needed.
    std::mutex intLock;
    std::vector<host::DiskChangeInt> changeInts;
};

namespace host {

class DiskDevice : public DeviceImpl {
public:
    explicit DiskDevice(const char *name) : name_(name) {}
    BYTE Open(ULONG unit, IORequest *ior, ULONG flags) override;
    void Close(IORequest *ior) override;
    void BeginIO(IORequest *ior) override;
    void AbortIO(IORequest *ior) override;

    HostDiskUnit *AddUnit(ULONG number);
    HostDiskUnit *FindUnit(ULONG number);

private:
    HostDiskUnit *UnitOf(IORequest *ior);

    std::string name_;
    std::mutex lock_; // guards units_
    std::map<ULONG, HostDiskUnit *> units_;
};

// Fills what a lazy fill has not filled yet of `length` bytes at `offset`
// (every chunk they touch); false when a chunk's fill fails. With the drive
// locked, before anything reads or changes those bytes of `data`.
bool FillRange(HostDiskUnit *drive, ULONG offset, ULONG length);

// Before `length` bytes from `source` are written at `offset`: keeps what
// each block they change holds as the disk went in, the first time it
// changes (a block not kept holds those bytes still). With the drive locked.
void KeepBlocks(HostDiskUnit *drive, ULONG offset, const UBYTE *source, ULONG length);

// `length` bytes of a file from `offset`; false on an error or an early end.
bool ReadAll(int fd, UBYTE *data, size_t length, off_t offset);

// The folder of an absolute path, where the file that replaces it is made.
std::string FolderOf(const std::string &path);

// Writes held for a backing file replace it, atomically: a temporary file
// beside it, synced, renamed over it, the folder synced, owner and mode
// kept. With the drive locked; true when nothing was held or all went in.
bool CommitFile(HostDiskUnit *drive);

// Causes every installed change interrupt of the drive, on this thread.
void RunChangeInts(HostDiskUnit *drive);

} // namespace host

#endif
