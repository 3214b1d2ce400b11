// Open files: the three open modes, transfers at any position, sizes,
// syncing and the end.
#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "bridge.h"
#include "names.h"

namespace tarnex {

namespace {

// The open packet for the host's flags: reading shares the file, writing
// holds it exclusively, and O_TRUNC empties it.
LONG ModeFor(int flags, bool create)
{
    if ((flags & O_ACCMODE) == O_RDONLY && !create)
        return ACTION_FINDINPUT;
    return (flags & O_TRUNC) ? ACTION_FINDOUTPUT : ACTION_FINDUPDATE;
}

// The file's size as the handler walked the chain; the handler stands at
// the start of the file afterwards, as after an open.
LONG Measure(MountState &m, File *file, ULONG *size)
{
    LONG ignored, start = 0;
    LONG code = m.drive->Seek(file, 0, OFFSET_END, &ignored);
    if (code == 0)
        code = m.drive->Seek(file, 0, OFFSET_BEGINNING, &start);
    *size = static_cast<ULONG>(start);
    return code;
}

int OpenAs(const char *path, LONG mode, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    auto h = std::make_unique<OpenHandle>();
    h->name = NameOf(path);
    h->writable = mode != ACTION_FINDINPUT;
    // A file made under a name that reads back as another would vanish from
    // the folder as it is made; an existing file opens by any name that
    // finds it.
    if (LONG shown = h->writable ? CheckShownName(h->name) : 0) {
        BPTR lock;
        if (m.drive->Locate(h->name, SHARED_LOCK, &lock) != 0)
            return Errno(shown);
        m.drive->FreeLock(lock);
    }
    if (LONG code = m.drive->Open(h->name, mode, &h->file))
        return Errno(code);
    // Output empties a file but leaves "$d64" as it is.
    if (LONG code = Measure(m, h->file, &h->size)) {
        m.drive->Close(h->file);
        return Errno(code);
    }
    h->dirty = mode == ACTION_FINDOUTPUT;
    if (h->writable)
        h->failedWrites = m.drive->Transfers().failedWrites;
    fi->fh = reinterpret_cast<uint64_t>(h.get());
    // What the kernel holds of the file may be of another disk, or older
    // than a change made under another spelling of its name.
    fi->keep_cache = 0;
    m.cache.Seen(h->name);
    if (h->dirty)
        m.cache.Changed(h->name);
    m.handles.push_back(h.release());
    return 0;
}

// 0 when the handle has its file, else the error that took it.
int Usable(const OpenHandle &h)
{
    if (h.file != nullptr)
        return 0;
    return h.error != 0 ? h.error : -EIO;
}

// Moves the handler's position to `offset` unless it stands there.
int SeekTo(MountState &m, OpenHandle &h, off_t offset)
{
    if (static_cast<ULONG>(offset) == h.pos)
        return 0;
    LONG old;
    if (LONG code = m.drive->Seek(h.file, static_cast<LONG>(offset), OFFSET_BEGINNING, &old))
        return Errno(code);
    h.pos = static_cast<ULONG>(offset);
    return 0;
}

// Ends the file and opens it again in `mode`: the end records the file's
// block count in its directory entry and schedules the write-back, and
// ACTION_FINDOUTPUT empties it. No other request comes between the two.
int Reopen(MountState &m, OpenHandle &h, LONG mode)
{
    LONG code = m.drive->Close(h.file);
    if (code == ERROR_DEVICE_NOT_MOUNTED)
        return Errno(code); // still open, on a disk that is out of the drive
    h.file = nullptr;
    LONG again = m.drive->Open(h.name, mode, &h.file);
    if (again == 0 && (again = Measure(m, h.file, &h.size)) != 0)
        m.drive->Close(h.file);
    if (again != 0) {
        h.file = nullptr;
        h.error = Errno(again);
        return h.error;
    }
    h.pos = 0;
    h.dirty = mode == ACTION_FINDOUTPUT;
    return Errno(code);
}

// Writes `data` at the handle's position, all of it or up to an error.
int WriteAt(MountState &m, OpenHandle &h, const void *data, ULONG length, ULONG *done)
{
    *done = 0;
    while (*done < length) {
        ULONG written = 0;
        LONG code = m.drive->Write(h.file, static_cast<const char *>(data) + *done, length - *done, &written);
        h.pos += written;
        h.size = std::max(h.size, h.pos);
        *done += written;
        if (written > 0)
            h.dirty = true;
        if (code != 0)
            return Errno(code);
        if (written == 0)
            return -EFBIG; // "$d64" ends where the disk does
    }
    return 0;
}

// A write or a size past the end: the gap reads as zeros, as a hole does
// on every POSIX file system. A file on the disk is a chain of sectors
// without holes, so the zeros are written.
int FillTo(MountState &m, OpenHandle &h, ULONG end)
{
    if (int e = SeekTo(m, h, h.size))
        return e;
    static const char kZeros[4096] = {};
    while (h.size < end) {
        ULONG done;
        if (int e = WriteAt(m, h, kZeros, std::min<ULONG>(sizeof kZeros, end - h.size), &done))
            return e;
    }
    return 0;
}

int Resize(MountState &m, OpenHandle &h, ULONG size);

// FillTo, but a size that cannot be had (a full disk) leaves the file as
// it was.
int Grow(MountState &m, OpenHandle &h, ULONG end)
{
    ULONG old = h.size;
    int e = FillTo(m, h, end);
    if (e != 0 && h.size != old && h.file != nullptr)
        Resize(m, h, old);
    return e;
}

// Gives the file `size` bytes. The handler can only empty a file (by
// opening it for output), so to shorten it the bytes that stay are read,
// the file emptied and the bytes written back: no file holds more than the
// disk's 170 KB.
int Resize(MountState &m, OpenHandle &h, ULONG size)
{
    if (size >= h.size)
        return Grow(m, h, size);
    std::vector<char> kept(size);
    if (size > 0) {
        if (int e = SeekTo(m, h, 0))
            return e;
        ULONG got = 0;
        if (LONG code = m.drive->Read(h.file, kept.data(), size, &got))
            return Errno(code);
        h.pos += got;
        if (got != size)
            return -EIO;
    }
    if (int e = Reopen(m, h, ACTION_FINDOUTPUT))
        return e;
    if (h.size != 0)
        return -EOPNOTSUPP; // "$d64" cannot be emptied
    ULONG done;
    return WriteAt(m, h, kept.data(), size, &done);
}

} // namespace

int SyncImage(MountState &m)
{
    m.drive->WriteBack();
    if (m.imageFd < 0)
        return -ENOMEDIUM;
    return m.drive->Commit() ? 0 : -(errno != 0 ? errno : EIO);
}

int CheckWrites(MountState &m, OpenHandle &h)
{
    // A write the device could not make is counted, not reported, by the
    // handler; the file's owner hears of it here.
    ULONG failed = m.drive->Transfers().failedWrites;
    if (failed == h.failedWrites)
        return 0;
    h.failedWrites = failed;
    return -EIO;
}

int BridgeOpen(const char *path, struct fuse_file_info *fi)
{
    return OpenAs(path, ModeFor(fi->flags, false), fi);
}

int BridgeCreate(const char *path, mode_t, struct fuse_file_info *fi)
{
    return OpenAs(path, ModeFor(fi->flags, true), fi);
}

int BridgeRead(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    OpenHandle &h = *HandleOf(fi);
    if (int e = Usable(h))
        return e;
    if (static_cast<ULONG>(offset) >= h.size)
        return 0;
    if (int e = SeekTo(m, h, offset))
        return e;
    ULONG wanted = std::min<ULONG>(static_cast<ULONG>(size), h.size - h.pos), got = 0;
    if (LONG code = m.drive->Read(h.file, buf, wanted, &got))
        return Errno(code);
    h.pos += got;
    // Short of the end, the handler stopped at a sector it could not have.
    if (got == 0 && wanted > 0)
        return -EIO;
    return static_cast<int>(got);
}

int BridgeWrite(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    OpenHandle &h = *HandleOf(fi);
    if (int e = Usable(h))
        return e;
    m.cache.Changed(h.name);
    if (static_cast<ULONG>(offset) > h.size)
        if (int e = Grow(m, h, static_cast<ULONG>(offset)))
            return e;
    if (int e = SeekTo(m, h, offset))
        return e;
    ULONG written = 0;
    int e = WriteAt(m, h, buf, static_cast<ULONG>(size), &written);
    // A short write returns what went onto the disk; the next one meets the
    // error again and reports it.
    if (written == 0 && e != 0)
        return e;
    return static_cast<int>(written);
}

int BridgeTruncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    std::string name = NameOf(path);
    if (size < 0 || size > static_cast<off_t>(LargestDiskSize()))
        return -EFBIG;
    OpenHandle *h = HandleOf(fi);
    if (h == nullptr)
        h = WriterOf(m, name);
    if (h != nullptr) {
        if (int e = Usable(*h))
            return e;
        if (static_cast<ULONG>(size) == h->size)
            return 0;
        m.cache.Changed(h->name);
        return Resize(m, *h, static_cast<ULONG>(size));
    }
    ULONG current = 0;
    if (LONG code = SizeOf(m, name, &current))
        return Errno(code);
    if (static_cast<ULONG>(size) == current)
        return 0;
    // Through a handle of its own, ended again at once.
    OpenHandle own;
    own.name = name;
    own.writable = true;
    LONG mode = size == 0 ? ACTION_FINDOUTPUT : ACTION_FINDUPDATE;
    if (LONG code = m.drive->Open(name, mode, &own.file))
        return Errno(code);
    int e = Errno(Measure(m, own.file, &own.size));
    m.cache.Changed(name);
    if (e == 0)
        e = size == 0 && own.size != 0 ? -EOPNOTSUPP : Resize(m, own, static_cast<ULONG>(size)); // "$d64" is not emptied
    if (own.file != nullptr) {
        int closed = Errno(m.drive->Close(own.file));
        if (e == 0)
            e = closed;
    }
    return e != 0 ? e : own.error;
}

int BridgeFlush(const char *, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    OpenHandle &h = *HandleOf(fi);
    if (int e = h.error) {
        h.error = 0;
        return e;
    }
    return h.writable ? CheckWrites(m, h) : 0;
}

int BridgeFsync(const char *, int, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    OpenHandle &h = *HandleOf(fi);
    if (int e = Usable(h))
        return e;
    // The write-back carries the file's new sectors and block count; its
    // end also marks a file closed that was never closed before.
    if (h.writable && h.dirty)
        if (int e = Reopen(m, h, ACTION_FINDUPDATE))
            return e;
    if (int e = SyncImage(m))
        return e;
    return h.writable ? CheckWrites(m, h) : 0;
}

int BridgeFsyncdir(const char *, int, struct fuse_file_info *)
{
    return SyncImage(Mounted());
}

int BridgeRelease(const char *, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    OpenHandle *h = HandleOf(fi);
    m.handles.erase(std::find(m.handles.begin(), m.handles.end(), h));
    if (h->writable)
        m.cache.Changed(h->name); // its end records its block count in the listing
    if (h->file != nullptr && m.drive->Close(h->file) == ERROR_DEVICE_NOT_MOUNTED)
        m.pendingCloses.push_back(h->file);
    delete h;
    return 0;
}

} // namespace tarnex
