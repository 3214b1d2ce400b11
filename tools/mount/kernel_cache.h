// The kernel's page cache of the mounted files. Files are read through it,
// so that programs can map them; but the kernel knows a file by the name it
// was looked up with, while the disk finds names without regard to case, and
// a disk swap changes every file at once. So the cache of a file is dropped
// at each open, and whenever the mount changes the disk, every name the
// kernel may hold other bytes under is dropped too: the other spellings of
// the changed name, the virtual files that show the whole disk ("$",
// "$d64"), and at a disk change every name.
//
// The kernel may have to wait for a read of the very file whose cache is
// dropped, and the mount serves one request at a time; so the drops are
// made by a thread of their own, never by the request that asks for them,
// and a drop under way when the mount stops serving is let finish by
// serving the requests it waits for.
#ifndef TARNEX_MOUNT_KERNEL_CACHE_H
#define TARNEX_MOUNT_KERNEL_CACHE_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct fuse;
struct fuse_session;

namespace tarnex {

class KernelCache {
public:
    KernelCache() = default;
    KernelCache(const KernelCache &) = delete;
    KernelCache &operator=(const KernelCache &) = delete;
    ~KernelCache() { Stop(nullptr); }

    // Drops go to the mount `fuse` from now on, until Stop.
    void Start(struct fuse *fuse);
    // Ends the thread; after the loop and before the unmount, serving
    // requests of `session` (none: none) until a drop under way is done.
    void Stop(struct fuse_session *session);

    // The kernel looked a file up by this name ("NAME", without the slash).
    void Seen(const std::string &name);
    // The mount changed the file of this name, as the kernel named it; a
    // file that is gone is forgotten.
    void Changed(const std::string &name, bool gone = false);
    // Another disk, or none, is in the drive.
    void DiskChanged();

private:
    void Drop(const std::string &name); // with lock_ held
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::set<std::string> known_;
    std::deque<std::string> drops_;
    struct fuse *fuse_ = nullptr;
    bool stop_ = false;
    bool dropping_ = false;
    int done_[2] = {-1, -1}; // a pipe: a drop has ended
    std::thread thread_;
};

} // namespace tarnex

#endif
