#include "host_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_file.h"

namespace tarnex {

namespace {

// A new temporary file in the folder, made exclusively so that nothing
// already there (a link planted under the same name) is opened.
int MakeTemporary(int dirFd, std::string *name)
{
    // Seeded once per process. A clash of names does no harm: O_EXCL makes openat fail on a taken
    // name and the loop draws another.
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; attempt++) {
        char text[32];
        std::snprintf(text, sizeof text, ".tarnex-%08x", static_cast<unsigned>(random()));
        int fd = openat(dirFd, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = text;
            return fd;
        }
        // Only a taken name is worth another draw. Other errors end the loop with errno still set
        // for the caller's message.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

std::string SafeHostName(const std::string &diskName)
{
    if (diskName.empty() || diskName == "." || diskName == "..")
        return "_" + diskName;
    std::string name = diskName;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

bool ReadHostFile(const std::string &path, size_t limit, std::vector<UBYTE> *data, bool *tooLarge,
                  std::string *error)
{
    *tooLarge = false;
    data->clear();
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        *error = "is a folder, not a file";
        if (fd != STDIN_FILENO)
            close(fd);
        return false;
    }
    // A file's bytes go straight into a buffer of its size; what a pipe
    // gives, or a file gains while it is read, follows in pieces.
    if (known && S_ISREG(st.st_mode) && st.st_size > 0)
        data->resize(std::min(static_cast<size_t>(st.st_size), limit + 1));
    UBYTE buffer[65536];
    size_t done = 0;
    bool ok = true;
    for (;;) {
        bool inPlace = done < data->size();
        ssize_t n = inPlace ? read(fd, data->data() + done, data->size() - done) : read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!inPlace)
            data->insert(data->end(), buffer, buffer + n);
        done += static_cast<size_t>(n);
        if (done > limit) {
            *tooLarge = true;
            ok = false;
            break;
        }
    }
    data->resize(done);
    if (fd != STDIN_FILENO)
        close(fd);
    return ok;
}

namespace {

// The signals that end a program, held back for this thread while a new
// file is being written, so that it is whole before one ends the program.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, &old_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t old_;
};

// Writes `data` into the new file `fd` and closes it; on failure `errnum`
// says why.
bool WriteAndClose(int fd, const std::vector<UBYTE> &data, int *errnum)
{
    bool ok = WriteAll(fd, data.data(), data.size());
    *errnum = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        *errnum = errno;
    }
    return ok;
}

// A file made under its own name at once, exclusively: nothing there
// already, a link included, is opened. What a failed write made is
// removed, so no torn file is left under the name.
bool WriteNewHostFile(int dirFd, const std::string &leaf, const std::vector<UBYTE> &data, bool *exists,
                      std::string *error)
{
    EndingSignalsHeld held;
    int fd = openat(dirFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *exists = errno == EEXIST;
        *error = *exists ? "exists already (--force replaces it)"
                         : std::string("cannot create a file: ") + std::strerror(errno);
        return false;
    }
    int e = 0;
    bool ok = WriteAndClose(fd, data, &e);
    if (!ok) {
        unlinkat(dirFd, leaf.c_str(), 0);
        *error = std::strerror(e);
    }
    return ok;
}

} // namespace

bool WriteHostFile(int dirFd, const std::string &leaf, const std::vector<UBYTE> &data, bool force, bool *exists,
                   std::string *error)
{
    *exists = false;
    if (!force)
        return WriteNewHostFile(dirFd, leaf, data, exists, error);
    // What is there is replaced whole, by a rename, which replaces a link
    // itself and never what it points to.
    std::string temp;
    int fd = MakeTemporary(dirFd, &temp);
    if (fd < 0) {
        *error = std::string("cannot create a file: ") + std::strerror(errno);
        return false;
    }
    int e = 0;
    bool ok = WriteAndClose(fd, data, &e);
    if (ok && renameat(dirFd, temp.c_str(), dirFd, leaf.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlinkat(dirFd, temp.c_str(), 0);
        *error = std::strerror(e);
    }
    return ok;
}

bool WriteStandardOutput(const UBYTE *data, size_t size, std::string *error)
{
    // fwrite may only have filled the stdio buffer, so the flush is what brings a write error to
    // light.
    if ((size > 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
        *error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tarnex
