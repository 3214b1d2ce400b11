#include "kernel_cache.h"

#include <algorithm>

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include "names.h"

namespace tarnex {

void KernelCache::Start(struct fuse *fuse)
{
    std::lock_guard<std::mutex> guard(lock_);
    fuse_ = fuse;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void KernelCache::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void KernelCache::Seen(const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    known_.insert(name);
}

void KernelCache::Changed(const std::string &name, bool gone)
{
    std::lock_guard<std::mutex> guard(lock_);
    // "$d64" is the whole disk: a change through it may change any file.
    bool everything = !name.empty() && name[0] == '$';
    for (const std::string &k : known_)
        if (everything || k[0] == '$' || (k != name && SameDiskName(k, name)))
            Drop(k);
    if (gone)
        known_.erase(name);
    wake_.notify_one();
}

void KernelCache::DiskChanged()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string &k : known_)
        Drop(k);
    wake_.notify_one();
}

void KernelCache::Drop(const std::string &name)
{
    std::string path = "/" + name;
    // A drop still waiting covers this one too.
    if (fuse_ != nullptr && std::find(drops_.begin(), drops_.end(), path) == drops_.end())
        drops_.push_back(std::move(path));
}

void KernelCache::Run()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || !drops_.empty(); });
        if (stop_)
            return;
        std::string path = std::move(drops_.front());
        drops_.pop_front();
        struct fuse *fuse = fuse_;
        guard.unlock();
        // A name the kernel has forgotten meanwhile is simply not found.
        fuse_invalidate_path(fuse, path.c_str());
        guard.lock();
    }
}

} // namespace tarnex
