#include "host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_file.h"

namespace tarnex {

namespace {

// A new temporary file in the folder, made exclusively so that nothing
// already there (a link planted under the same name) is opened.
int MakeTemporary(int dirFd, std::string *name)
{
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; attempt++) {
        char text[32];
        std::snprintf(text, sizeof text, ".tarnex-%08x", static_cast<unsigned>(random()));
        int fd = openat(dirFd, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = text;
            return fd;
        }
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
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "is a folder, not a file";
        if (fd != STDIN_FILENO)
            close(fd);
        return false;
    }
    UBYTE buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (data->size() + static_cast<size_t>(n) > limit) {
            *tooLarge = true;
            ok = false;
            break;
        }
        data->insert(data->end(), buffer, buffer + n);
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return ok;
}

bool WriteHostFile(int dirFd, const std::string &leaf, const std::vector<UBYTE> &data, bool force, bool *exists,
                   std::string *error)
{
    *exists = false;
    std::string temp;
    int fd = MakeTemporary(dirFd, &temp);
    if (fd < 0) {
        *error = std::string("cannot create a file: ") + std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, data.data(), data.size());
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    bool linked = false; // the temporary name stays beside the new one
    if (ok) {
        // rename replaces a link itself and never what it points to.
        int r = force ? renameat(dirFd, temp.c_str(), dirFd, leaf.c_str())
                      : renameat2(dirFd, temp.c_str(), dirFd, leaf.c_str(), RENAME_NOREPLACE);
        if (r != 0 && !force && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the exclusive rename: a hard link is
            // just as exclusive.
            r = linkat(dirFd, temp.c_str(), dirFd, leaf.c_str(), 0);
            linked = true;
        }
        if (r != 0) {
            ok = false;
            e = errno;
            *exists = e == EEXIST;
        }
    }
    // A rename took the temporary name with it.
    if (!ok || linked)
        unlinkat(dirFd, temp.c_str(), 0);
    if (!ok)
        *error = *exists ? "exists already (--force replaces it)" : std::strerror(e);
    return ok;
}

bool WriteStandardOutput(const UBYTE *data, size_t size, std::string *error)
{
    if ((size > 0 && std::fwrite(data, 1, size, stdout) != size) || std::fflush(stdout) != 0) {
        *error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tarnex
