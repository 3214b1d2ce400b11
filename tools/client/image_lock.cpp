#include "image_lock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnex {

namespace {

// The byte of the image file that is its lock.
constexpr off_t kLockByte = 0;
// A waiter wakes this often to see whether the holder has become a mount
// or the limit has passed.
constexpr long kTickNanoseconds = 50'000'000;

struct flock Range(short type, off_t byte)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

bool SetLock(int fd, short type, off_t byte, bool wait)
{
    struct flock fl = Range(type, byte);
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

// Whether another open file holds a lock on the byte (for the mark: any).
bool LockedElsewhere(int fd, off_t byte)
{
    struct flock fl = Range(F_WRLCK, byte);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

double Now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// /proc/self/mountinfo escapes blanks, tabs, newlines and backslashes.
std::string Unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; k++) {
                char c = field[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct MountEntry {
    std::string mountPoint;
};

// The lines of a file of the kernel's; none when it cannot be read.
std::vector<std::string> KernelFileLines(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *in = std::fopen(path.c_str(), "re");
    if (in == nullptr)
        return lines;
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, in)) >= 0)
        lines.emplace_back(line, static_cast<size_t>(length) - (length > 0 && line[length - 1] == '\n'));
    std::free(line);
    std::fclose(in);
    return lines;
}

std::vector<MountEntry> TarnexMounts()
{
    std::vector<MountEntry> mounts;
    for (const std::string &line : KernelFileLines("/proc/self/mountinfo")) {
        std::vector<std::string> fields;
        for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
            size_t end = std::min(line.find(' ', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end;
        }
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            dash++;
        if (fields.size() < 5 || dash + 2 >= fields.size() || fields[dash + 1] != "fuse.tarnex")
            continue;
        mounts.push_back({Unescape(fields[4])});
    }
    return mounts;
}

// Where the mount served by process `pid` is: a mount keeps the folder it
// was mounted on open, so the folder is among the process's files.
std::vector<std::string> MountPointsOf(pid_t pid)
{
    std::vector<std::string> found;
    if (pid == 0)
        return found;
    std::vector<MountEntry> mounts = TarnexMounts();
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (dir == nullptr)
        return found;
    while (struct dirent *f = readdir(dir)) {
        char target[PATH_MAX];
        ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        for (const MountEntry &m : mounts)
            if (m.mountPoint == target)
                found.push_back(m.mountPoint);
    }
    closedir(dir);
    return found;
}

// The process (other than this one) holding a lock from byte `start` of the
// file, found in the fdinfo of the processes this one may look into; 0 when
// none is.
pid_t Holder(const struct stat &st, off_t start)
{
    char key[96];
    std::snprintf(key, sizeof key, " %02x:%02x:%llu %lld ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(start));
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t self = getpid(), holder = 0;
    while (struct dirent *p = readdir(proc)) {
        char *end;
        long pid = std::strtol(p->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        std::string fdinfo = std::string("/proc/") + p->d_name + "/fdinfo";
        DIR *fds = opendir(fdinfo.c_str());
        if (fds == nullptr)
            continue;
        while (struct dirent *f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            for (const std::string &line : KernelFileLines(fdinfo + "/" + f->d_name))
                if (line.rfind("lock:", 0) == 0 && line.find("OFDLCK") != std::string::npos &&
                    (line + " ").find(key) != std::string::npos)
                    holder = pid_t(pid);
            if (holder != 0)
                break;
        }
        closedir(fds);
        if (holder != 0)
            break;
    }
    closedir(proc);
    return holder;
}

// A mount's mark lies in the folder of the image, which a commit's rename
// leaves as it is: a read lock on the folder at a place of the image's
// name (1 to 2^62), which every other program can test for and none takes
// for anything else.
struct Mark {
    int fd = -1; // the folder, or none when it cannot be opened
    struct stat st = {};
    off_t place = 0;
};

Mark MarkOf(const ImagePlace &place)
{
    Mark mark;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : place.name)
        hash = (hash ^ c) * 1099511628211ull;
    mark.place = off_t(hash % (uint64_t(1) << 62)) + 1;
    mark.fd = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mark.fd >= 0 && fstat(mark.fd, &mark.st) != 0) {
        close(mark.fd);
        mark.fd = -1;
    }
    return mark;
}

void Pause()
{
    struct timespec pause = {0, kTickNanoseconds};
    nanosleep(&pause, nullptr);
}

bool Marked(const Mark &mark)
{
    return mark.fd >= 0 && LockedElsewhere(mark.fd, mark.place);
}

// A mount whose folder is no longer mounted serves nothing: it is only
// writing the disk back into the image before it ends, and is waited for
// as a command is. Its process is *pid (0 when it cannot be found, and
// then it is taken for a mount that serves).
bool Ending(const Mark &mark, pid_t *pid)
{
    *pid = Holder(mark.st, mark.place);
    if (*pid != 0)
        return MountPointsOf(*pid).empty();
    // A process that exits lets go of its files a moment before their
    // locks: then the mark is gone a tick later.
    Pause();
    return !Marked(mark);
}

// Why a wait up to the limit was in vain.
std::string WaitedInVain(const std::string &what, pid_t pid, double waitSeconds)
{
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", waitSeconds);
    return what + (pid != 0 ? " (process " + std::to_string(pid) + ")" : std::string()) + ", still after " + limit +
           " s (--wait=SECONDS waits longer)";
}

constexpr char kEndingMount[] = "the image is being written back by a mount that is ending";

std::string MountedMessage(const Mark &mark)
{
    pid_t pid = Holder(mark.st, mark.place);
    std::vector<std::string> mountPoints = MountPointsOf(pid);
    std::string where;
    for (const std::string &m : mountPoints)
        where += (where.empty() ? " at " : " and at ") + m;
    return "the image is mounted" + where + (pid != 0 ? " by process " + std::to_string(pid) : std::string()) +
           " (tarnex mount); unmount it first" +
           (mountPoints.empty() ? "" : " (fusermount3 -u " + mountPoints[0] + ")");
}

constexpr char kTemporaryMark[] = ".tarnex-";
constexpr size_t kTemporaryRandom = 6; // mkostemp's XXXXXX

// The whole file, from byte 0 to its end and beyond.
struct flock WholeFile(short type)
{
    struct flock fl = Range(type, 0);
    fl.l_len = 0;
    return fl;
}

// With the image's lock held and no mount's mark, no program commits this
// image: a temporary file of its name that no open file holds a lock on was
// left by a commit that was killed.
void RemoveLeftoverTemporaries(const ImagePlace &place)
{
    DIR *folder = opendir(place.folder.c_str());
    if (folder == nullptr)
        return;
    const std::string prefix = "." + place.name + kTemporaryMark;
    while (struct dirent *e = readdir(folder)) {
        if (std::strlen(e->d_name) != prefix.size() + kTemporaryRandom ||
            prefix.compare(0, prefix.size(), e->d_name, prefix.size()) != 0)
            continue;
        int fd = openat(dirfd(folder), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        struct flock fl = WholeFile(F_WRLCK);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK)
            unlinkat(dirfd(folder), e->d_name, 0);
        close(fd);
    }
    closedir(folder);
}

// A periodic signal to this thread alone, so that a blocking wait for a
// lock wakes to look around and to keep the limit.
class Ticker {
public:
    Ticker()
    {
        struct sigaction tick = {};
        tick.sa_handler = [](int) {};
        sigemptyset(&tick.sa_mask);
        sigaction(Signal(), &tick, &old_); // no SA_RESTART: the wait returns EINTR
        struct sigevent ev = {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = Signal();
        ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        armed_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
        if (armed_) {
            struct itimerspec every = {};
            every.it_value.tv_nsec = kTickNanoseconds;
            every.it_interval.tv_nsec = kTickNanoseconds;
            timer_settime(timer_, 0, &every, nullptr);
        }
    }
    ~Ticker()
    {
        if (armed_)
            timer_delete(timer_);
        sigaction(Signal(), &old_, nullptr);
    }
    bool armed() const { return armed_; }

private:
    static int Signal() { return SIGRTMIN + 1; }
    timer_t timer_ = {};
    bool armed_ = false;
    struct sigaction old_ = {};
};

} // namespace

ImageLock::~ImageLock()
{
    if (fd_ >= 0)
        close(fd_);
    if (markFd_ >= 0)
        close(markFd_);
}

std::unique_ptr<ImageLock> ImageLock::Take(const std::string &path, const ImageLockRequest &request,
                                           std::string *error, int *code)
{
    int ignored;
    if (code == nullptr)
        code = &ignored;
    const double deadline = Now() + request.waitSeconds;
    for (;;) {
        std::unique_ptr<ImageLock> lock(new ImageLock);
        // A device or a pipe is refused before it is opened, which could
        // wait or do something; O_NONBLOCK keeps a race from blocking.
        struct stat before;
        if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
            *code = EINVAL;
            *error = S_ISDIR(before.st_mode) ? "is a folder, not an image" : "is not a regular file";
            return nullptr;
        }
        // Opened for writing where it may be: the kernel grants an
        // exclusive lock only on such a file.
        const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        bool writableFd = true;
        lock->fd_ = open(path.c_str(), O_RDWR | flags);
        if (lock->fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
            writableFd = false;
            lock->fd_ = open(path.c_str(), O_RDONLY | flags);
        }
        if (lock->fd_ < 0) {
            *code = errno;
            *error = errno == ENOENT ? "no such image file" : errno == EISDIR ? "is a folder, not an image"
                                                                               : std::strerror(errno);
            return nullptr;
        }
        if (fstat(lock->fd_, &lock->st_) != 0) {
            *code = errno;
            *error = std::strerror(errno);
            return nullptr;
        }
        if (!S_ISREG(lock->st_.st_mode)) {
            *code = EINVAL;
            *error = S_ISDIR(lock->st_.st_mode) ? "is a folder, not an image" : "is not a regular file";
            return nullptr;
        }
        lock->writable_ = writableFd && (lock->st_.st_mode & 0222) != 0;
        const ImagePlace place = PlaceOf(path);
        Mark mark = MarkOf(place);
        lock->markFd_ = mark.fd;
        // An image that cannot be written is only read, by a mount too.
        short type = request.exclusive && writableFd ? F_WRLCK : F_RDLCK;

        if (!SetLock(lock->fd_, type, kLockByte, false)) {
            if (errno != EAGAIN && errno != EACCES) {
                *code = errno;
                *error = std::string("cannot lock the image: ") + std::strerror(errno);
                return nullptr;
            }
            std::unique_ptr<Ticker> ticker;
            for (;;) {
                pid_t ending = 0;
                if (Marked(mark) && !Ending(mark, &ending)) {
                    *code = EBUSY;
                    *error = MountedMessage(mark);
                    return nullptr;
                }
                if (Now() >= deadline) {
                    *code = EBUSY;
                    *error = ending != 0 ? WaitedInVain(kEndingMount, ending, request.waitSeconds)
                                         : WaitedInVain("the image is in use by another program",
                                                        Holder(lock->st_, kLockByte), request.waitSeconds);
                    return nullptr;
                }
                if (!ticker)
                    ticker.reset(new Ticker);
                if (SetLock(lock->fd_, type, kLockByte, ticker->armed()))
                    break;
                if (errno != EINTR && errno != EAGAIN && errno != EACCES) {
                    *code = errno;
                    *error = std::string("cannot lock the image: ") + std::strerror(errno);
                    return nullptr;
                }
                if (!ticker->armed())
                    Pause();
            }
        }
        // The file locked must still be the one the path names: a commit
        // may have renamed a new one over it meanwhile.
        struct stat now;
        if (stat(path.c_str(), &now) != 0 || now.st_dev != lock->st_.st_dev || now.st_ino != lock->st_.st_ino)
            continue;
        // The mount's own lock is left with a file its commit replaced; the
        // mark is not.
        if (Marked(mark)) {
            pid_t ending = 0;
            bool waits = Ending(mark, &ending);
            // Its last commit may yet rename a new file over the image; a
            // mark gone meanwhile (no holder left) is no reason to stop.
            if (waits && (Now() < deadline || ending == 0)) {
                Pause();
                continue;
            }
            *code = EBUSY;
            *error = waits ? WaitedInVain(kEndingMount, ending, request.waitSeconds) : MountedMessage(mark);
            return nullptr;
        }
        if (request.mount && mark.fd >= 0 && !SetLock(mark.fd, F_RDLCK, mark.place, false)) {
            *code = errno;
            *error = std::string("cannot lock the image: ") + std::strerror(errno);
            return nullptr;
        }
        // Only a program that changes the image looks: a look through the
        // folder costs as much as a listing of the disk where the folder
        // holds a few thousand images.
        if (request.exclusive)
            RemoveLeftoverTemporaries(place);
        return lock;
    }
}

ImagePlace PlaceOf(const std::string &path)
{
    ImagePlace place;
    place.path = path;
    if (char *resolved = realpath(path.c_str(), nullptr)) {
        place.path = resolved;
        std::free(resolved);
    }
    size_t slash = place.path.rfind('/');
    place.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : place.path.substr(0, slash);
    place.name = slash == std::string::npos ? place.path : place.path.substr(slash + 1);
    return place;
}

std::string TemporaryTemplate(const ImagePlace &place)
{
    return place.folder + "/." + place.name + kTemporaryMark + std::string(kTemporaryRandom, 'X');
}

bool HoldTemporary(int fd)
{
    struct flock fl = WholeFile(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool ParseWaitSeconds(const std::string &text, double *seconds)
{
    char *end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
        return false;
    *seconds = value;
    return true;
}

bool IsTarnexMount(const std::string &path)
{
    for (const MountEntry &m : TarnexMounts())
        if (m.mountPoint == path)
            return true;
    return false;
}

} // namespace tarnex
