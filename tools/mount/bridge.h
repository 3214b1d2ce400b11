// The FUSE bridge: each call the kernel makes on the mounted folder becomes
// packets to the handler through the client's Drive, and each DOS error an
// errno from the client's table. The folder is the volume's root; its files
// are the volume's files.
//
// The mount serves one request at a time (FUSE's single-threaded loop), so
// the state below needs no lock, and a change that takes several packets
// (a rename over another file, a disk swap) is never interleaved with
// another request.
#ifndef TARNEX_MOUNT_BRIDGE_H
#define TARNEX_MOUNT_BRIDGE_H

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "client.h"
#include "image_lock.h"
#include "kernel_cache.h"

namespace tarnex {

// A file the kernel has open, with what the bridge knows of it.
struct OpenHandle {
    File *file = nullptr; // none after a reopen failed; `error` says why
    std::string name;     // as it was opened, UTF-8
    bool writable = false; // opened for update or output: the handler's lock on it is exclusive
    ULONG pos = 0;        // the handler's position in the file
    ULONG size = 0;       // the file's size; only this handle can change it
    bool dirty = false;   // written or emptied since its directory entry was last recorded
    int error = 0;        // a failure to report at the next flush
    ULONG failedWrites = 0; // device writes that had failed when it was opened or last synced
};

struct MountState {
    std::unique_ptr<Drive> drive;
    bool writeProtected = false; // -o ro: every disk goes in protected
    std::string mountPoint;      // absolute
    std::string imagePath;       // the image file in the drive; empty when there is none
    std::unique_ptr<ImageLock> imageLock; // its lock, held while it is in the drive
    int imageFd = -1;            // the same file (the lock's) as it went in; -1 with the drive empty
    struct timespec diskTime = {}; // when the disk went in: the time every file shows
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<OpenHandle *> handles;
    // Files whose end the handler refused because their disk is out of the
    // drive; ended when a disk goes in.
    std::vector<File *> pendingCloses;
    KernelCache cache;
};

// The operations the mount registers with FUSE.
const struct fuse_operations &BridgeOperations();

// The image file locked for a mount (exclusive, with the mount's mark),
// once it is known to be an image; none with `error` set (without the path)
// and `code` an errno. A command's lock is waited for up to `waitSeconds`.
std::unique_ptr<ImageLock> LockImageFile(const std::string &path, double waitSeconds, std::string *error,
                                         int *code = nullptr);
// The locked image file is now the disk in the drive.
void KeepImageFile(MountState &m, std::unique_ptr<ImageLock> lock, const std::string &path);
// Takes the disk out once its directory is written and synced, and puts the
// image file at `path` in (none when empty). 0 or a negative errno.
int ChangeDisk(MountState &m, const std::string &path);
// After the loop: ends the files the kernel left open, lets the pending
// write-back reach the image and syncs it. 0, or 1 with `error` set.
int FinishMount(MountState &m, std::string *error);

// Shared by the bridge's files.
MountState &Mounted();
int Errno(LONG code); // 0, or the negative errno of the client's table
std::string NameOf(const char *path);
OpenHandle *HandleOf(const struct fuse_file_info *fi); // null without a handle
// The handle of the file the name finds open for writing, or null.
OpenHandle *WriterOf(MountState &m, std::string_view name);
// `writable`: whether the disk would write the file (not locked, not on a
// write-protected disk); without, the file shows no write permission.
void FileAttributes(const MountState &m, ULONG size, struct stat *st, bool writable = true);
// The size of the named file as the handler finds it, and whether it is
// locked (`locked` may be null); a file open for writing is exclusively
// locked, and then its handle knows (and it is not a locked file).
LONG SizeOf(MountState &m, std::string_view name, ULONG *size, bool *locked = nullptr);
// Lets the write-back run and commits the disk to the image file: 0 or a
// negative errno.
int SyncImage(MountState &m);
// -EIO once when device writes failed since the handle last looked.
int CheckWrites(MountState &m, OpenHandle &h);

int BridgeGetattr(const char *path, struct stat *st, struct fuse_file_info *fi);
int BridgeReaddir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info *fi,
                  enum fuse_readdir_flags flags);
int BridgeStatfs(const char *path, struct statvfs *st);
int BridgeUnlink(const char *path);
int BridgeRename(const char *from, const char *to, unsigned int flags);
int BridgeMkdir(const char *path, mode_t mode);
int BridgeMknod(const char *path, mode_t mode, dev_t dev);
int BridgeSymlink(const char *target, const char *path);
int BridgeLink(const char *from, const char *to);
int BridgeChmod(const char *path, mode_t mode, struct fuse_file_info *fi);
int BridgeChown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi);
int BridgeUtimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi);
// The file type as the extended attribute user.cbm.type ("PRG", "SEQ",
// "USR", "REL", "DEL"); set with any of prg, seq, usr and del.
int BridgeGetxattr(const char *path, const char *name, char *value, size_t size);
int BridgeSetxattr(const char *path, const char *name, const char *value, size_t size, int flags);
int BridgeListxattr(const char *path, char *list, size_t size);
int BridgeRemovexattr(const char *path, const char *name);

int BridgeOpen(const char *path, struct fuse_file_info *fi);
int BridgeCreate(const char *path, mode_t mode, struct fuse_file_info *fi);
int BridgeRead(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi);
int BridgeWrite(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *fi);
int BridgeTruncate(const char *path, off_t size, struct fuse_file_info *fi);
int BridgeFlush(const char *path, struct fuse_file_info *fi);
int BridgeFsync(const char *path, int datasync, struct fuse_file_info *fi);
int BridgeFsyncdir(const char *path, int datasync, struct fuse_file_info *fi);
int BridgeRelease(const char *path, struct fuse_file_info *fi);

int BridgeIoctl(const char *path, unsigned int cmd, void *arg, struct fuse_file_info *fi, unsigned int flags,
                void *data);

} // namespace tarnex

#endif
