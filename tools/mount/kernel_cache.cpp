/*
 * Remembers the names the kernel has looked up and turns changes on the disk into a queue of paths
 * whose cached pages must go. Requests touch the set and the queue only under lock_ and wake one
 * thread, which takes a path off, releases the lock and calls FUSE. The pipe tells Stop that a
 * drop has ended, because Stop has to watch the session's descriptor at the same time and cannot
 * do that on a condition variable.
 */
#include "kernel_cache.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <fuse_lowlevel.h>

#include "names.h"

namespace tarnex {

void KernelCache::Start(struct fuse *fuse)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (pipe2(done_, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no drops: every open still drops the file's cache
    fuse_ = fuse;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void KernelCache::Stop(struct fuse_session *session)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable())
        return;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!dropping_ || session == nullptr)
                break;
        }
        struct pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {done_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            struct fuse_buf buf = {};
            int got = fuse_session_receive_buf(session, &buf);
            if (got > 0)
                fuse_session_process_buf(session, &buf);
            std::free(buf.mem);
            if (got < 0 && got != -EINTR && got != -EAGAIN)
                break; // the kernel has ended the mount, and with it the drop
        } else if (fds[0].revents & (POLLERR | POLLHUP)) {
            break;
        }
        char byte;
        // The pipe may still hold bytes of drops long finished, so a byte is just a reason to look
        // again: dropping_, read under the lock, decides. The pipe is non-blocking, which ends
        // this loop once it is empty.
        while (read(done_[0], &byte, 1) > 0) {
        }
    }
    thread_.join();
    close(done_[0]);
    close(done_[1]);
    done_[0] = done_[1] = -1;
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
    // With "Foo", "FOO" and "$" known, a change to "FOO" drops "Foo" and "$" but not "FOO" itself,
    // the name the change came in by.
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
        // The path leaves the queue before the lock is released, so a change to the same file
        // during the drop queues it afresh instead of being taken for covered.
        std::string path = std::move(drops_.front());
        drops_.pop_front();
        struct fuse *fuse = fuse_;
        dropping_ = true;
        guard.unlock();
        // A name the kernel has forgotten meanwhile is simply not found.
        fuse_invalidate_path(fuse, path.c_str());
        guard.lock();
        dropping_ = false;
        ssize_t ignored = write(done_[1], "", 1); // a full pipe is wake enough
        (void)ignored;
    }
}

} // namespace tarnex
