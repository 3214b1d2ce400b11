// The folder and its names: lookup, listing, disk information, deletion and
// renaming, and the calls the flat 1541 layout cannot carry out.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "bridge.h"
#include "names.h"

namespace tarnex {

namespace {

// A disk name that the host can use as a name in a folder.
bool UsableHostName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Whether the disk accepts changes now.
bool Changeable(MountState &m)
{
    VolumeInfo info;
    if (m.drive->Info(&info) != 0 || info.diskType != ID_DOS_DISK)
        return true; // no volume: the call that follows reports that itself
    return info.diskState == ID_VALIDATED;
}

} // namespace

int BridgeGetattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    MountState &m = Mounted();
    std::string name = NameOf(path);
    // Where the disk refuses writes, nothing shows write permission: on a
    // write-protected disk, and for a locked file.
    bool changeable = Changeable(m);
    if (name.empty()) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFDIR | (changeable ? 0755 : 0555);
        st->st_nlink = 2;
        st->st_uid = m.uid;
        st->st_gid = m.gid;
        st->st_atim = st->st_mtim = st->st_ctim = m.diskTime;
        return 0;
    }
    ULONG size = 0;
    bool locked = false;
    if (OpenHandle *h = HandleOf(fi)) {
        // A file open for writing is no locked one; a reader's file is
        // asked after by name, and its handle knows the size.
        ULONG current;
        if (!h->writable && SizeOf(m, name, &current, &locked) != 0)
            locked = false;
        size = h->size;
    } else if (LONG code = SizeOf(m, name, &size, &locked)) {
        return Errno(code);
    }
    m.cache.Seen(name);
    FileAttributes(m, size, st, changeable && !locked);
    return 0;
}

int BridgeReaddir(const char *, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
                  enum fuse_readdir_flags)
{
    MountState &m = Mounted();
    std::vector<Entry> entries;
    if (LONG code = m.drive->List(&entries))
        return Errno(code);
    filler(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    filler(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const Entry &e : entries)
        if (UsableHostName(e.name))
            filler(buf, e.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int BridgeStatfs(const char *, struct statvfs *st)
{
    MountState &m = Mounted();
    VolumeInfo info;
    if (LONG code = m.drive->Info(&info))
        return Errno(code);
    std::memset(st, 0, sizeof *st);
    // Blocks as the disk counts them: the 254 data bytes of a sector.
    st->f_bsize = st->f_frsize = info.bytesPerBlock;
    st->f_blocks = info.blocks;
    st->f_bfree = st->f_bavail = info.blocks - info.used;
    st->f_namemax = kDiskNameChars;
    return 0;
}

int BridgeUnlink(const char *path)
{
    MountState &m = Mounted();
    std::string name = NameOf(path);
    LONG code = m.drive->Delete(name);
    if (code == 0)
        m.cache.Changed(name, true);
    return Errno(code);
}

int BridgeRename(const char *from, const char *to, unsigned int flags)
{
    MountState &m = Mounted();
    if (flags & RENAME_EXCHANGE)
        return -EOPNOTSUPP;
    std::string oldName = NameOf(from), newName = NameOf(to);
    // The new name is checked before anything is deleted for it.
    LONG code = CheckShownName(newName);
    if (code != 0)
        return Errno(code);

    code = m.drive->Rename(oldName, newName);
    if (code == ERROR_OBJECT_EXISTS && !(flags & RENAME_NOREPLACE)) {
        // A host rename replaces the target, which the handler refuses to
        // name twice. It answers so only once it has found the source, a file
        // of the directory that nobody writes, so the rename goes through once
        // the target is deleted; a target in use stays, and so does the source.
        if ((code = m.drive->Delete(newName)) != 0)
            return Errno(code);
        m.cache.Changed(newName, true);
        code = m.drive->Rename(oldName, newName);
    }
    if (code == 0) {
        m.cache.Changed(oldName, true);
        m.cache.Changed(newName);
    }
    return Errno(code);
}

// The volume has no folders, no links and no special files; on a disk that
// takes no changes, they are refused as every change is.
int BridgeMkdir(const char *, mode_t)
{
    return Changeable(Mounted()) ? -EOPNOTSUPP : -EROFS;
}

int BridgeMknod(const char *, mode_t, dev_t)
{
    return Changeable(Mounted()) ? -EOPNOTSUPP : -EROFS;
}

int BridgeSymlink(const char *, const char *)
{
    return Changeable(Mounted()) ? -EOPNOTSUPP : -EROFS;
}

int BridgeLink(const char *, const char *)
{
    return Changeable(Mounted()) ? -EOPNOTSUPP : -EROFS;
}

// The disk keeps one permission, a file's lock: a mode without write bits
// locks the file (chmod a-w), one with any unlocks it (chmod u+w). The rest
// is not kept, and accepting it lets cp -p and editors work.
int BridgeChmod(const char *path, mode_t mode, struct fuse_file_info *)
{
    MountState &m = Mounted();
    if (!Changeable(m))
        return -EROFS;
    std::string name = NameOf(path);
    if (name.empty())
        return 0;
    ULONG size;
    bool locked;
    if (LONG code = SizeOf(m, name, &size, &locked))
        return Errno(code);
    bool lock = (mode & 0222) == 0;
    if (lock == locked)
        return 0;
    LONG code = m.drive->SetLocked(name, lock);
    if (code == 0)
        m.cache.Changed(name);
    return Errno(code);
}

int BridgeChown(const char *, uid_t, gid_t, struct fuse_file_info *)
{
    return Changeable(Mounted()) ? 0 : -EROFS;
}

int BridgeUtimens(const char *, const struct timespec[2], struct fuse_file_info *)
{
    return Changeable(Mounted()) ? 0 : -EROFS;
}

} // namespace tarnex
