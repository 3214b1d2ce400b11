// The disk in the drive: putting an image file in, swapping it for another
// at the request of `tarnex mount --swap`, and the end of the mount.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge.h"
#include "control.h"
#include "disk_change.h"
#include "dos_errors.h"
#include "image_file.h"

namespace tarnex {

namespace {

// Files whose end waited for their disk: the disk now in the drive may be it.
void EndPendingFiles(MountState &m)
{
    std::vector<File *> still;
    for (File *file : m.pendingCloses)
        if (m.drive->Close(file) == ERROR_DEVICE_NOT_MOUNTED)
            still.push_back(file);
    m.pendingCloses = std::move(still);
}

} // namespace

std::unique_ptr<ImageLock> LockImageFile(const std::string &path, double waitSeconds, std::string *error, int *code)
{
    ImageLockRequest request;
    request.exclusive = true;
    request.mount = true;
    request.waitSeconds = waitSeconds;
    int ignored;
    if (code == nullptr)
        code = &ignored;
    std::unique_ptr<ImageLock> lock = ImageLock::Take(path, request, error, code);
    if (lock && !CheckImageSize(lock->file(), error)) {
        *code = EINVAL;
        return nullptr;
    }
    return lock;
}

void KeepImageFile(MountState &m, std::unique_ptr<ImageLock> lock, const std::string &path)
{
    m.imageFd = lock->fd();
    m.imageLock = std::move(lock);
    m.imagePath = path;
    clock_gettime(CLOCK_REALTIME, &m.diskTime);
}

int ChangeDisk(MountState &m, const std::string &path)
{
    // The new image is locked and checked before the old disk leaves the
    // drive, without waiting: the mount serves nothing meanwhile.
    std::string error;
    std::unique_ptr<ImageLock> lock;
    int code = 0;
    if (!path.empty() && !(lock = LockImageFile(path, 0, &error, &code)))
        return -code;
    // The disk leaves with its directory written and synced; if the image
    // file cannot be synced, it stays in the drive.
    if (m.imageFd >= 0) {
        if (int e = SyncImage(m))
            return e;
    }
    EjectDisk(*m.drive);
    m.imageLock.reset();
    m.cache.DiskChanged();
    m.imageFd = -1;
    m.imagePath.clear();
    if (!lock)
        return 0;
    if (!InsertDiskFile(*m.drive, path, m.writeProtected || !lock->writable(), &error))
        return -EIO;
    KeepImageFile(m, std::move(lock), path);
    EndPendingFiles(m);
    return 0;
}

int BridgeIoctl(const char *path, unsigned int cmd, void *, struct fuse_file_info *, unsigned int flags, void *data)
{
    MountState &m = Mounted();
    if (!(flags & FUSE_IOCTL_DIR) || NameOf(path) != "" || (cmd != kSwapIoctl && cmd != kEjectIoctl))
        return -ENOTTY;
    // With allow_other, others may use the files, but only the mount's
    // owner may change its disk.
    uid_t caller = fuse_get_context()->uid;
    if (caller != m.uid && caller != 0)
        return -EPERM;
    if (cmd == kEjectIoctl)
        return ChangeDisk(m, "");
    auto *request = static_cast<SwapRequest *>(data);
    std::string image(request->path, strnlen(request->path, sizeof request->path));
    if (image.size() == sizeof request->path || image.empty() || image[0] != '/')
        return -EINVAL;
    // Opening a file inside the mount would wait for this very request.
    if (image.rfind(m.mountPoint + "/", 0) == 0)
        return -EDEADLK;
    return ChangeDisk(m, image);
}

int FinishMount(MountState &m, std::string *error)
{
    // Files the kernel never released, when the mount ended while they were open.
    for (OpenHandle *h : m.handles) {
        if (h->file != nullptr && m.drive->Close(h->file) == ERROR_DEVICE_NOT_MOUNTED)
            m.pendingCloses.push_back(h->file);
        delete h;
    }
    m.handles.clear();
    EndPendingFiles(m);

    int status = 0;
    if (m.imageFd >= 0) {
        if (int e = SyncImage(m)) {
            *error = m.imagePath + ": cannot write the disk into the image file (" + std::strerror(-e) +
                     "); what changed since it was last written is lost";
            status = 1;
        }
    }
    if (ULONG failed = m.drive->Transfers().failedWrites) {
        *error = std::to_string(failed) + " writes to the disk failed";
        status = 1;
    }
    if (!m.pendingCloses.empty() && status == 0) {
        *error = std::to_string(m.pendingCloses.size()) +
                 " files were open on a disk that is no longer in the drive; their closes were not recorded "
                 "on it";
        status = 1;
    }
    // The disk leaves before the lock goes, so that no commit can follow
    // it: a command that waited for the mount to end may run at once.
    EjectDisk(*m.drive);
    m.imageLock.reset();
    m.imageFd = -1;
    return status;
}

} // namespace tarnex
