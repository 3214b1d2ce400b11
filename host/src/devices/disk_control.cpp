// The host's side of the disk device: drives are created, disks inserted,
// removed and protected, faults injected and the command log read.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_unit.h"
#include "standard.h"

namespace host {
namespace {

struct DiskDevices {
    std::mutex lock;
    std::map<std::string, DiskDevice *> byName;
};

DiskDevices &TheDevices() { return Global<DiskDevices>(); }

} // namespace

ULONG ImageBlocks(UQUAD size, bool *withTable)
{
    for (ULONG blocks : {HOST_D64_BLOCKS, HOST_D64_40_BLOCKS})
        for (bool table : {false, true})
            if (size == UQUAD(blocks) * (kBlockSize + (table ? 1 : 0))) {
                *withTable = table;
                return blocks;
            }
    return 0;
}

namespace {

bool ValidSize(UQUAD size)
{
    bool withTable;
    return ImageBlocks(size, &withTable) != 0;
}

// Puts a disk of `size` bytes into an empty drive and announces the change;
// `fill` writes each part of the image (its blocks, its table) into the
// drive's storage, or only its table where `lazyFill` fills the blocks
// later. `fd` is the file that writes go to, or -1.
template <typename Fill>
BOOL Insert(HostDiskUnit *drive, UQUAD size, bool protect, int fd, const std::string &path, bool readOnlyFile,
            Fill fill, HostDiskFill lazyFill = nullptr, APTR lazyUser = nullptr)
{
    {
        std::lock_guard<std::mutex> guard(drive->lock);
        if (drive->present)
            return FALSE;
        bool withTable = false;
        ULONG blocks = ImageBlocks(size, &withTable);
        ULONG diskSize = blocks * kBlockSize;
        drive->data.resize(diskSize);
        drive->errors.resize(withTable ? blocks : 0);
        if ((lazyFill == nullptr && !fill(drive->data.data(), 0, diskSize)) ||
            (withTable && !fill(drive->errors.data(), diskSize, blocks)))
            return FALSE;
        drive->lazyFill = lazyFill;
        drive->lazyUser = lazyUser;
        drive->filled.assign(lazyFill == nullptr ? 0 : (diskSize + kChunkSize - 1) / kChunkSize, false);
        drive->withTable = withTable;
        drive->firstBytes.assign(blocks, kBlockUnchanged);
        drive->errorsBefore = drive->errors;
        drive->fd = fd;
        drive->path = path;
        drive->dirty = false;
        drive->readOnlyFile = readOnlyFile;
        drive->protect = protect || readOnlyFile;
        drive->present = true;
        drive->changeCount++;
    }
    RunChangeInts(drive);
    return TRUE;
}

bool Uniform(const UBYTE *bytes, ULONG length, UBYTE value)
{
    // Each byte equal to the next, and the first the value: one comparison
    // of the library's, which goes a word at a time, for every block written.
    return length == 0 || (bytes[0] == value && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

void CheckBlock(HostDiskUnit *drive, ULONG block, const char *what)
{
    if (block >= kMaxBlocks)
        Fatal("%s: block %lu of unit %lu is past the disk", what, (unsigned long)block, (unsigned long)drive->number);
}

} // namespace

bool FillRange(HostDiskUnit *drive, ULONG offset, ULONG length)
{
    if (drive->lazyFill == nullptr || length == 0)
        return true;
    std::vector<bool> &filled = drive->filled;
    ULONG last = (offset + length - 1) / kChunkSize;
    // Each run of chunks not filled yet in one call: a use of the whole
    // disk reads it at once.
    for (ULONG chunk = offset / kChunkSize; chunk <= last;) {
        if (filled[chunk]) {
            chunk++;
            continue;
        }
        ULONG end = chunk;
        while (end <= last && !filled[end])
            end++;
        ULONG at = chunk * kChunkSize;
        if (!drive->lazyFill(&drive->data[at], at, std::min(end * kChunkSize, drive->DiskSize()) - at, drive->lazyUser))
            return false;
        std::fill(filled.begin() + chunk, filled.begin() + end, true);
        chunk = end;
    }
    // Filled whole, the disk needs its source no more.
    if (std::find(filled.begin(), filled.end(), false) == filled.end()) {
        drive->lazyFill = nullptr;
        drive->lazyUser = nullptr;
        filled.clear();
    }
    return true;
}

void KeepBlocks(HostDiskUnit *drive, ULONG offset, const UBYTE *source, ULONG length)
{
    for (ULONG at = offset; at < offset + length;) {
        ULONG block = at / kBlockSize;
        ULONG end = std::min((block + 1) * kBlockSize, offset + length);
        const UBYTE *bytes = &drive->data[block * kBlockSize];
        if (drive->firstBytes[block] == kBlockUnchanged && std::memcmp(&drive->data[at], source + (at - offset), end - at) != 0) {
            if (Uniform(bytes, kBlockSize, bytes[0])) {
                drive->firstBytes[block] = bytes[0];
            } else {
                if (drive->before.size() < drive->data.size())
                    drive->before.resize(drive->data.size());
                std::memcpy(&drive->before[block * kBlockSize], bytes, kBlockSize);
                drive->firstBytes[block] = kBlockKept;
            }
        }
        at = end;
    }
}

} // namespace host

using namespace host;

struct HostDiskUnit *HostDiskAddUnit(CONST_STRPTR deviceName, ULONG unit)
{
    DiskDevices &devices = TheDevices();
    DiskDevice *device;
    {
        std::lock_guard<std::mutex> guard(devices.lock);
        DiskDevice *&slot = devices.byName[deviceName];
        if (slot == nullptr) {
            slot = new DiskDevice(deviceName);
            RegisterDevice(deviceName, 50, slot);
        }
        device = slot;
    }
    return device->AddUnit(unit);
}

struct HostDiskUnit *HostDiskFindUnit(CONST_STRPTR deviceName, ULONG unit)
{
    DiskDevices &devices = TheDevices();
    std::lock_guard<std::mutex> guard(devices.lock);
    auto it = devices.byName.find(deviceName);
    return it == devices.byName.end() ? nullptr : it->second->FindUnit(unit);
}

BOOL HostDiskInsert(struct HostDiskUnit *unit, const UBYTE *image, ULONG size, BOOL writeProtected)
{
    if (!ValidSize(size) || image == nullptr)
        return FALSE;
    return Insert(unit, size, writeProtected != FALSE, -1, std::string(), false,
                  [image](UBYTE *buffer, ULONG offset, ULONG length) {
                      std::memcpy(buffer, image + offset, length);
                      return true;
                  });
}

namespace {

// An insert through the caller's fill: at once, or (lazy) only the table
// at once and the blocks as they are used.
BOOL InsertThroughFill(struct HostDiskUnit *unit, ULONG size, BOOL writeProtected, HostDiskFill fill, APTR user,
                       bool lazy)
{
    if (!ValidSize(size) || fill == nullptr)
        return FALSE;
    return Insert(
        unit, size, writeProtected != FALSE, -1, std::string(), false,
        [fill, user](UBYTE *buffer, ULONG offset, ULONG length) { return fill(buffer, offset, length, user) != FALSE; },
        lazy ? fill : nullptr, lazy ? user : nullptr);
}

} // namespace

BOOL HostDiskInsertFilled(struct HostDiskUnit *unit, ULONG size, BOOL writeProtected, HostDiskFill fill, APTR user)
{
    return InsertThroughFill(unit, size, writeProtected, fill, user, false);
}

BOOL HostDiskInsertLazy(struct HostDiskUnit *unit, ULONG size, BOOL writeProtected, HostDiskFill fill, APTR user)
{
    return InsertThroughFill(unit, size, writeProtected, fill, user, true);
}

BOOL HostDiskInsertFile(struct HostDiskUnit *unit, CONST_STRPTR path, BOOL writeProtected)
{
    // Through a symbolic link the disk is its target, which commits replace.
    char *real = realpath(reinterpret_cast<const char *>(path), nullptr);
    if (real == nullptr)
        return FALSE;
    std::string target = real;
    std::free(real);
    // Opened for writing even when protected, so that taking the protection
    // off later lets writes through; a file that cannot be written, whose
    // folder cannot take the file that replaces it, or whose owner the
    // replacement could not keep (only root gives a file away), stays
    // protected for as long as it is in the drive.
    bool readOnly = false;
    int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly = true;
    }
    if (fd < 0)
        return FALSE;
    if (access(FolderOf(target).c_str(), W_OK | X_OK) != 0)
        readOnly = true;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ValidSize(UQUAD(st.st_size))) {
        if (geteuid() != 0 && st.st_uid != geteuid())
            readOnly = true;
        if (Insert(unit, UQUAD(st.st_size), writeProtected != FALSE, fd, target, readOnly,
                   [fd](UBYTE *buffer, ULONG offset, ULONG length) { return ReadAll(fd, buffer, length, offset); }))
            return TRUE;
    }
    close(fd);
    return FALSE;
}

VOID HostDiskRemove(struct HostDiskUnit *unit)
{
    {
        std::lock_guard<std::mutex> guard(unit->lock);
        if (!unit->present)
            return;
        // The disk leaves with what was written to it. Whoever takes it out
        // commits first where a failure must be heard (HostDiskCommit).
        CommitFile(unit);
        if (unit->fd >= 0)
            close(unit->fd);
        unit->fd = -1;
        unit->path.clear();
        unit->dirty = false;
        unit->withTable = false;
        unit->readOnlyFile = false;
        unit->present = false;
        unit->protect = false;
        unit->data.clear();
        unit->errors.clear();
        // What filled the disk may be gone with it.
        unit->lazyFill = nullptr;
        unit->lazyUser = nullptr;
        unit->filled.clear();
        unit->changeCount++;
    }
    RunChangeInts(unit);
}

VOID HostDiskSetProtected(struct HostDiskUnit *unit, BOOL writeProtected)
{
    {
        std::lock_guard<std::mutex> guard(unit->lock);
        bool protect = writeProtected != FALSE || unit->readOnlyFile;
        if (!unit->present || unit->protect == protect)
            return;
        unit->protect = protect;
        unit->changeCount++;
    }
    RunChangeInts(unit);
}

BOOL HostDiskPresent(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return unit->present ? TRUE : FALSE;
}

ULONG HostDiskSize(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return unit->present ? unit->DiskSize() : 0;
}

ULONG HostDiskChangeCount(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return unit->changeCount;
}

BOOL HostDiskMotorOn(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return unit->motor ? TRUE : FALSE;
}

ULONG HostDiskChangeIntCount(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->intLock);
    return ULONG(unit->changeInts.size());
}

ULONG HostDiskOpenFlags(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return unit->openFlags;
}

BOOL HostDiskReadImage(struct HostDiskUnit *unit, ULONG offset, UBYTE *buffer, ULONG length)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    if (!unit->present || offset > unit->DiskSize() || length > unit->DiskSize() - offset ||
        !FillRange(unit, offset, length))
        return FALSE;
    std::memcpy(buffer, &unit->data[offset], length);
    return TRUE;
}

BOOL HostDiskUseImage(struct HostDiskUnit *unit, HostDiskUse use, APTR user)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    if (!unit->present || !FillRange(unit, 0, unit->DiskSize()))
        return FALSE;
    const UBYTE *table = unit->withTable ? unit->errors.data() : nullptr;
    return use(unit->data.data(), unit->DiskSize(), table, unit->withTable ? unit->Blocks() : 0, user);
}

BOOL HostDiskChanged(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    if (!unit->present)
        return FALSE;
    // Only blocks written since the disk went in are read here, and a write
    // fills its chunk first: nothing of a lazy fill is missing.
    for (ULONG block = 0; block < unit->Blocks(); block++) {
        WORD first = unit->firstBytes[block];
        const UBYTE *now = &unit->data[block * kBlockSize];
        if (first == kBlockKept ? std::memcmp(now, &unit->before[block * kBlockSize], kBlockSize) != 0
                                : first != kBlockUnchanged && !Uniform(now, kBlockSize, UBYTE(first)))
            return TRUE;
    }
    return unit->withTable && unit->errors != unit->errorsBefore ? TRUE : FALSE;
}

BOOL HostDiskWriteImage(struct HostDiskUnit *unit, ULONG offset, const UBYTE *buffer, ULONG length)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    if (!unit->present || offset > unit->DiskSize() || length > unit->DiskSize() - offset)
        return FALSE;
    if (unit->readOnlyFile || !FillRange(unit, offset, length))
        return FALSE;
    KeepBlocks(unit, offset, buffer, length);
    std::memcpy(&unit->data[offset], buffer, length);
    unit->dirty = unit->fd >= 0;
    return TRUE;
}

VOID HostDiskSetErrorCode(struct HostDiskUnit *unit, ULONG block, UBYTE code)
{
    CheckBlock(unit, block, "HostDiskSetErrorCode");
    std::lock_guard<std::mutex> guard(unit->lock);
    if (!unit->present || block >= unit->Blocks())
        return;
    // A disk without a table gets one, all good, for as long as it is in
    // the drive; a file is only changed where it has a table.
    if (unit->errors.empty())
        unit->errors.assign(unit->Blocks(), 0);
    unit->errors[block] = code;
    if (unit->withTable && unit->fd >= 0)
        unit->dirty = true;
}

VOID HostDiskFailBlock(struct HostDiskUnit *unit, ULONG block, ULONG which, LONG times)
{
    CheckBlock(unit, block, "HostDiskFailBlock");
    std::lock_guard<std::mutex> guard(unit->lock);
    auto set = [&](std::map<ULONG, LONG> &faults) {
        if (times == 0)
            faults.erase(block);
        else
            faults[block] = times < 0 ? HOST_FAULT_ALWAYS : times;
    };
    if (which & HOST_FAULT_READ)
        set(unit->readFaults);
    if (which & HOST_FAULT_WRITE)
        set(unit->writeFaults);
}

VOID HostDiskFailTransfer(struct HostDiskUnit *unit, ULONG which, LONG skip, LONG count)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    HostDiskUnit::NthFault rule;
    rule.skip = count == 0 || skip < 0 ? 0 : skip;
    rule.count = count < 0 ? HOST_FAULT_ALWAYS : count;
    if (which & HOST_FAULT_READ)
        unit->nthRead = rule;
    if (which & HOST_FAULT_WRITE)
        unit->nthWrite = rule;
}

ULONG HostDiskLogSize(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return ULONG(unit->log.size());
}

BOOL HostDiskLogEntry(struct HostDiskUnit *unit, ULONG index, struct HostDiskCommand *entry)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    if (index >= unit->log.size())
        return FALSE;
    *entry = unit->log[index];
    return TRUE;
}

VOID HostDiskLogClear(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    unit->log.clear();
}

VOID HostDiskSetLogging(struct HostDiskUnit *unit, BOOL logging)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    unit->logging = logging != FALSE;
}

VOID HostDiskGetWriteTally(struct HostDiskUnit *unit, struct HostDiskWriteTally *tally)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    *tally = unit->tally;
}
