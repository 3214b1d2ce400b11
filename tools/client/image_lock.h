// The image lock: how the programs of the project share one image file.
//
// A command that only reads takes it shared, one that changes the disk
// exclusive for its whole run (load, change, commit), and a mount exclusive
// for as long as it runs. They are the kernel's open file description locks
// on the image file, so a holder that is killed leaves nothing behind.
// Since an image is replaced by rename when it is committed, the lock is
// taken again whenever the path has come to name another file meanwhile.
// A mount also leaves a mark, a lock on the image's folder at a place of
// the image's name, which stays when its own commits replace the file: a
// command or a second mount that finds it stops at once, unless the mount's
// folder is no longer mounted: such a mount only writes the disk back before
// it ends, and is waited for as a command is.
//
// Who holds a lock is found in /proc/PID/fdinfo, where the caller may read
// it; a mount keeps the folder it serves open, so that its mount point is
// found among its files and in /proc/self/mountinfo.
#ifndef TARNEX_CLIENT_IMAGE_LOCK_H
#define TARNEX_CLIENT_IMAGE_LOCK_H

#include <memory>
#include <string>

#include <sys/stat.h>

namespace tarnex {

// How long a command waits for another command's lock unless told.
inline constexpr double kDefaultLockWait = 10.0;

inline constexpr char kNoWritePermission[] = "no write permission on the image file: the disk is write-protected";

struct ImageLockRequest {
    bool exclusive = false; // to change the image; also removes what killed commits left beside it
    bool mount = false; // the mark of a mount too
    double waitSeconds = kDefaultLockWait; // for another command's lock; a mount is refused at once
};

class ImageLock {
public:
    ~ImageLock();
    ImageLock(const ImageLock &) = delete;
    ImageLock &operator=(const ImageLock &) = delete;

    // Opens the image at `path` and locks it. Refuses what is no regular
    // file, and an image that is mounted, at once; waits up to the limit
    // for a command's lock. On failure `error` says why, without the path,
    // and `code` is the errno that fits (EBUSY when locked or mounted).
    static std::unique_ptr<ImageLock> Take(const std::string &path, const ImageLockRequest &request,
                                           std::string *error, int *code = nullptr);

    // The image file, open for reading (and for writing when it may be).
    int fd() const { return fd_; }
    const struct stat &file() const { return st_; }
    // The user gave write permission on the file, and this program may
    // write it. Root is not excepted: a file without write permission is a
    // write-protected disk, and users are told so (kNoWritePermission).
    bool writable() const { return writable_; }

private:
    ImageLock() = default;
    int fd_ = -1;
    int markFd_ = -1; // the image's folder: a mount's mark, or where others' is looked for
    struct stat st_ = {};
    bool writable_ = false;
};

// Where the image at `path` lies: through symbolic links, its target's
// folder and name (the path itself when it cannot be resolved).
struct ImagePlace {
    std::string path;
    std::string folder;
    std::string name;
};
ImagePlace PlaceOf(const std::string &path);

// The temporary file a commit writes beside the image before it renames it
// over the image: the template for mkostemp. The commit holds a lock on the
// file (HoldTemporary) for as long as it has it open, and whoever takes the
// image's lock removes such files that nobody holds, left by a program that
// was killed while it committed.
std::string TemporaryTemplate(const ImagePlace &place);
bool HoldTemporary(int fd);

// The value of --wait: seconds, a fraction too, not negative.
bool ParseWaitSeconds(const std::string &text, double *seconds);

// Whether the folder at `path` (absolute, resolved) is the root of a running
// tarnex mount.
bool IsTarnexMount(const std::string &path);

} // namespace tarnex

#endif
