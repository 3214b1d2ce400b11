#include "bridge.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "dos_errors.h"
#include "names.h"

namespace tarnex {

namespace {

void *BridgeInit(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    // No names or attributes are cached in the kernel: names are found
    // without regard to case, and a disk swap changes every file at once, so
    // each lookup goes to the handler. File data passes through the page
    // cache, so that files can be mapped; kernel_cache.h says when it is
    // dropped.
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    // The handler refuses to delete an open file; hiding it under another
    // name first would only meet the same refusal later.
    cfg->hard_remove = 1;
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC)
        conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    if (conn->capable & FUSE_CAP_IOCTL_DIR)
        conn->want |= FUSE_CAP_IOCTL_DIR;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return fuse_get_context()->private_data;
}

struct fuse_operations MakeOperations()
{
    struct fuse_operations ops = {};
    ops.init = BridgeInit;
    ops.getattr = BridgeGetattr;
    ops.readdir = BridgeReaddir;
    ops.statfs = BridgeStatfs;
    ops.unlink = BridgeUnlink;
    ops.rename = BridgeRename;
    ops.mkdir = BridgeMkdir;
    ops.mknod = BridgeMknod;
    ops.symlink = BridgeSymlink;
    ops.link = BridgeLink;
    ops.chmod = BridgeChmod;
    ops.chown = BridgeChown;
    ops.utimens = BridgeUtimens;
    ops.getxattr = BridgeGetxattr;
    ops.setxattr = BridgeSetxattr;
    ops.listxattr = BridgeListxattr;
    ops.removexattr = BridgeRemovexattr;
    ops.open = BridgeOpen;
    ops.create = BridgeCreate;
    ops.read = BridgeRead;
    ops.write = BridgeWrite;
    ops.truncate = BridgeTruncate;
    ops.flush = BridgeFlush;
    ops.fsync = BridgeFsync;
    ops.fsyncdir = BridgeFsyncdir;
    ops.release = BridgeRelease;
    ops.ioctl = BridgeIoctl;
    return ops;
}

} // namespace

const struct fuse_operations &BridgeOperations()
{
    static const struct fuse_operations ops = MakeOperations();
    return ops;
}

MountState &Mounted()
{
    return *static_cast<MountState *>(fuse_get_context()->private_data);
}

int Errno(LONG code)
{
    return code == 0 ? 0 : -ErrorErrno(code);
}

std::string NameOf(const char *path)
{
    // The folder is flat: the kernel asks only for "/" and "/NAME".
    return path[0] == '/' ? std::string(path + 1) : std::string(path);
}

OpenHandle *HandleOf(const struct fuse_file_info *fi)
{
    return fi != nullptr ? reinterpret_cast<OpenHandle *>(fi->fh) : nullptr;
}

void FileAttributes(const MountState &m, ULONG size, struct stat *st, bool writable)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | (writable ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_uid = m.uid;
    st->st_gid = m.gid;
    st->st_size = size;
    // A file takes a sector of 256 bytes for each 254 bytes, and one at least.
    ULONG sectors = size == 0 ? 1 : (size + kBlockSize - 3) / (kBlockSize - 2);
    st->st_blocks = (static_cast<blkcnt_t>(sectors) * kBlockSize + 511) / 512;
    st->st_atim = st->st_mtim = st->st_ctim = m.diskTime;
}

OpenHandle *WriterOf(MountState &m, std::string_view name)
{
    // The name as given first, as the handler finds it: ab and AB may be
    // two files, both open.
    for (bool exact : {true, false})
        for (auto it = m.handles.rbegin(); it != m.handles.rend(); ++it)
            if ((*it)->writable && (*it)->file != nullptr &&
                (exact ? (*it)->name == name : SameDiskName((*it)->name, name)))
                return *it;
    return nullptr;
}

LONG SizeOf(MountState &m, std::string_view name, ULONG *size, bool *locked)
{
    BPTR lock;
    LONG code = m.drive->Locate(name, SHARED_LOCK, &lock);
    if (locked != nullptr)
        *locked = false;
    if (code == ERROR_OBJECT_IN_USE)
        if (OpenHandle *h = WriterOf(m, name)) {
            *size = h->size;
            return 0;
        }
    if (code != 0)
        return code;
    Entry entry;
    code = m.drive->ExamineObject(lock, &entry, nullptr);
    m.drive->FreeLock(lock);
    *size = entry.size;
    if (locked != nullptr)
        *locked = entry.locked;
    return code;
}

} // namespace tarnex
