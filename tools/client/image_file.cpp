/*
 * Reads a locked image into memory and puts a changed one back in its place. Reads go through the
 * descriptor of an ImageLock, with the size checked before a whole image is read. A commit builds
 * the new file under a temporary name, and its order matters: lock, owner, mode, sync, rename,
 * then sync of the folder. A SignalHold spans these steps, so that each way out has renamed or
 * removed the temporary file first.
 */
#include "image_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"

namespace tarnex {

namespace {

std::string Errno(int e) { return std::strerror(e); }

// Signals that end a program are held back while the image is replaced.
const int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t heldSignal = 0;

void HoldSignal(int sig) { heldSignal = sig; }

class SignalHold {
public:
    SignalHold()
    {
        struct sigaction hold = {};
        hold.sa_handler = HoldSignal;
        sigemptyset(&hold.sa_mask);
        for (size_t i = 0; i < std::size(kHeldSignals); i++)
            sigaction(kHeldSignals[i], &hold, &old_[i]);
    }
    ~SignalHold()
    {
        for (size_t i = 0; i < std::size(kHeldSignals); i++)
            sigaction(kHeldSignals[i], &old_[i], nullptr);
        // Raised only after the old handlers are back, so the signal now does what it would have
        // done on arrival; one that was ignored stays ignored.
        if (heldSignal != 0)
            raise(heldSignal);
    }

private:
    struct sigaction old_[std::size(kHeldSignals)];
};

} // namespace

bool WriteAll(int fd, const UBYTE *data, size_t length)
{
    while (length > 0) {
        ssize_t done = write(fd, data, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

bool CheckImageSize(const struct stat &st, std::string *error)
{
    // The size is signed, so a negative one is ruled out before the cast could turn it into a huge
    // number.
    if (st.st_size >= 0 && ImageGeometry(static_cast<uint64_t>(st.st_size)))
        return true;
    *error = ImageSizeError(st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size));
    return false;
}

bool ReadImageFile(const ImageLock &lock, std::vector<UBYTE> *bytes, std::string *error)
{
    if (!CheckImageSize(lock.file(), error))
        return false;
    bytes->resize(static_cast<size_t>(lock.file().st_size));
    return ReadImageBytes(lock, bytes->data(), 0, static_cast<ULONG>(bytes->size()), error);
}

bool ReadImageBytes(const ImageLock &lock, UBYTE *buffer, ULONG offset, ULONG length, std::string *error)
{
    size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's file position alone. A short read is continued: if 300 of
        // 512 bytes arrive, the next call asks for 212 at offset + 300.
        ssize_t n = pread(lock.fd(), buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? Errno(errno) : "the file became shorter while it was read";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CommitImageFile(const std::string &path, const ImageView &image, bool replace, bool *exists,
                     std::string *error)
{
    *exists = false;
    // Through a symbolic link the image is its target; the link stays.
    ImagePlace place = PlaceOf(path);
    const std::string &target = place.path, &dir = place.folder;

    struct stat st;
    bool old = stat(target.c_str(), &st) == 0;
    mode_t mode;
    if (old) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    SignalHold hold;
    std::string temp = TemporaryTemplate(place);
    // mkostemp writes the chosen name into `temp`, which the rename and unlink below use.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file beside the image: " + Errno(errno);
        return false;
    }
    // RemoveLeftoverTemporaries in image_lock.cpp deletes files of this name pattern that nobody
    // has locked. The lock ends with the process, so a killed commit leaves a file that can be
    // cleared away.
    if (!HoldTemporary(fd)) {
        int e = errno;
        close(fd);
        unlink(temp.c_str());
        *error = "cannot lock a temporary file beside the image: " + Errno(e);
        return false;
    }
    // The new file takes the old one's owner before its mode, since a change
    // of owner clears the set-ID bits. Only root may give a file away; to
    // others the image they may replace is theirs, or their group's.
    if (old && fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    // Synced before the rename, so that a crash cannot leave the image's name on data that never
    // reached the disk.
    bool ok = WriteAll(fd, image.blocks, image.size) && WriteAll(fd, image.table, image.tableSize) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // Saved here because close and unlink may change errno; the first failure is the one reported.
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
        ok = false;
        e = errno;
        *exists = e == EEXIST;
    }
    if (!ok) {
        unlink(temp.c_str());
        *error = "cannot write the image: " + Errno(e);
        return false;
    }
    // The rename itself is durable once the folder is synced.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The image is already replaced by now, so a folder that cannot be opened does not fail the
    // commit.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

} // namespace tarnex
