// A disk backed by a host file: the drive holds what is written and the file
// is replaced as a whole when the writes are committed, so that at every
// moment the file is a disk as it stood at one commit, never a mixture.
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_unit.h"

namespace host {
namespace {

// Repeats `step` (a transfer of what is left, from where it got to) until
// `length` bytes have moved; false on an error or an early end.
template <typename Step> bool MoveAll(size_t length, Step step)
{
    size_t done = 0;
    while (done < length) {
        ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        done += size_t(moved);
    }
    return true;
}

bool WriteAll(int fd, const UBYTE *data, size_t length, off_t offset)
{
    return MoveAll(length, [&](size_t done) { return pwrite(fd, data + done, length - done, offset + off_t(done)); });
}

// A lock on the whole file, held on the temporary file while it is made:
// the sign, to the programs that remove what killed ones left, that it is
// in use. Released once the file is the image.
bool LockWhole(int fd, short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The new file gets the old one's owner and mode before anyone can see it.
bool TakeOwnerAndMode(int fd, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

} // namespace

bool ReadAll(int fd, UBYTE *data, size_t length, off_t offset)
{
    return MoveAll(length, [&](size_t done) { return pread(fd, data + done, length - done, offset + off_t(done)); });
}

std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CommitFile(HostDiskUnit *drive)
{
    if (!drive->dirty || drive->fd < 0)
        return true;
    // A file that cannot be written is never replaced either.
    if (drive->readOnlyFile) {
        errno = EROFS;
        return false;
    }
    struct stat old;
    if (fstat(drive->fd, &old) != 0)
        return false;
    std::string folder = FolderOf(drive->path);
    std::string temp = folder + "/." + drive->path.substr(drive->path.rfind('/') + 1) + ".tarnex-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = LockWhole(fd, F_WRLCK) && TakeOwnerAndMode(fd, old) && WriteAll(fd, drive->data.data(), drive->data.size(), 0) &&
              (!drive->withTable || WriteAll(fd, drive->errors.data(), drive->errors.size(), off_t(drive->DiskSize()))) &&
              fsync(fd) == 0 &&
              rename(temp.c_str(), drive->path.c_str()) == 0;
    if (!ok) {
        int e = errno;
        unlink(temp.c_str());
        close(fd);
        errno = e;
        return false;
    }
    LockWhole(fd, F_UNLCK);
    close(drive->fd);
    drive->fd = fd;
    // The rename itself lasts once the folder is synced; until then the
    // writes count as held, and the next commit makes them again.
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    bool synced = fsync(folderFd) == 0;
    int e = errno;
    close(folderFd);
    errno = e;
    drive->dirty = !synced;
    return synced;
}

} // namespace host

BOOL HostDiskCommit(struct HostDiskUnit *unit)
{
    std::lock_guard<std::mutex> guard(unit->lock);
    return host::CommitFile(unit) ? TRUE : FALSE;
}
