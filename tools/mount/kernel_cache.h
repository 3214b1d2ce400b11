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
// made by a thread of their own, never by the request that asks for them.
#ifndef TARNEX_MOUNT_KERNEL_CACHE_H
#define TARNEX_MOUNT_KERNEL_CACHE_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct fuse;

namespace tarnex {

class KernelCache {
public:
    KernelCache() = default;
    KernelCache(const KernelCache &) = delete;
    KernelCache &operator=(const KernelCache &) = delete;
    ~KernelCache() { Stop(); }

    // Drops go to the mount `fuse` from now on, until Stop.
    void Start(struct fuse *fuse);
    void Stop();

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
    std::thread thread_;
};

} // namespace tarnex

#endif
