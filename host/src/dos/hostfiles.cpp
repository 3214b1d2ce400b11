// Open/Read/Write/Close/ExamineFH on files of the host, by their host paths.
// The FileHandle comes from AllocDosObject; its fh_Arg1 holds the host's
// record of the open file, which only this file knows.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <proto/dos.h>

#include "internal.h"

namespace {

// Maps DOS file handles onto host file descriptors and host errors onto DOS error codes. Open
// creates a record with the descriptor and name, enters it in a shared set and stores its address
// in the handle. Read, Write, ExamineFH and Close first turn the handle back into that record
// through FileOf, which stops the program if the set does not hold it. Close takes the record out
// of the set before releasing descriptor, record and handle, so a handle is finished after one
// Close.
struct HostFile {
    int fd;
    std::string name; // the last part of the path, for ExamineFH
};

// The lock guards the set alone. It is not held during host reads and writes, so a slow transfer
// on one file does not hold up calls on another.
struct OpenFiles {
    std::mutex lock;
    std::unordered_set<HostFile *> live;
};

OpenFiles &Files()
{
    return host::Global<OpenFiles>();
}

// `writing` matters only for EACCES and EPERM, where it decides which kind of protection is
// reported.
LONG DosError(int err, bool writing)
{
    switch (err) {
    case ENOENT:
        return ERROR_OBJECT_NOT_FOUND;
    case ENOTDIR:
        return ERROR_DIR_NOT_FOUND;
    case EACCES:
    case EPERM:
        return writing ? ERROR_WRITE_PROTECTED : ERROR_READ_PROTECTED;
    case EROFS:
        return ERROR_DISK_WRITE_PROTECTED;
    case EEXIST:
        return ERROR_OBJECT_EXISTS;
    case EISDIR:
        return ERROR_OBJECT_WRONG_TYPE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return ERROR_NO_FREE_STORE;
    case ENAMETOOLONG:
        return ERROR_INVALID_COMPONENT_NAME;
    case ELOOP:
        return ERROR_TOO_MANY_LEVELS;
    case EBUSY:
    case ETXTBSY:
        return ERROR_OBJECT_IN_USE;
    case EFBIG:
        return ERROR_OBJECT_TOO_LARGE;
    default:
        return ABORT_DISK_ERROR; // the medium could not be used
    }
}

// The host record of a handle from Open; anything else is a fault of the
// caller that would crash the real system.
HostFile *FileOf(BPTR file, const char *what)
{
    auto *fh = static_cast<struct FileHandle *>(BADDR(file));
    if (fh != nullptr) {
        auto *f = reinterpret_cast<HostFile *>(fh->fh_Arg1);
        OpenFiles &files = Files();
        // The address from the handle is only compared with the set's members here; nothing
        // dereferences it until it is known to be a live record.
        std::lock_guard<std::mutex> guard(files.lock);
        if (files.live.count(f) != 0)
            return f;
    }
    host::Fatal("%s of %p, which is no file opened by Open", what, static_cast<void *>(fh));
}

} // namespace

BPTR Open(CONST_STRPTR name, LONG accessMode)
{
    int flags;
    switch (accessMode) {
    case MODE_OLDFILE:
        flags = O_RDWR;
        break;
    case MODE_NEWFILE:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    case MODE_READWRITE:
        flags = O_RDWR | O_CREAT;
        break;
    default:
        SetIoErr(ERROR_ACTION_NOT_KNOWN);
        return 0;
    }
    if (name == nullptr) {
        SetIoErr(ERROR_REQUIRED_ARG_MISSING);
        return 0;
    }
    int fd = ::open(name, flags | O_CLOEXEC, 0666);
    // An existing file that may only be read still opens for reading.
    if (fd < 0 && accessMode == MODE_OLDFILE && (errno == EACCES || errno == EROFS))
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    // After a failed read-only retry, errno is that of the second attempt. MODE_OLDFILE counts as
    // reading, so a file that may be neither written nor read gives ERROR_READ_PROTECTED.
    if (fd < 0) {
        SetIoErr(DosError(errno, accessMode != MODE_OLDFILE));
        return 0;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    // From here on the descriptor is open, so a failure has to close it before returning.
    auto *fh = static_cast<struct FileHandle *>(AllocDosObject(DOS_FILEHANDLE, nullptr));
    if (fh == nullptr) {
        ::close(fd);
        SetIoErr(ERROR_NO_FREE_STORE);
        return 0;
    }
    const char *slash = std::strrchr(name, '/');
    // "/tmp/a.txt" is kept as "a.txt"; a path without a slash is kept whole.
    auto *f = new HostFile{fd, slash != nullptr ? slash + 1 : name};
    {
        OpenFiles &files = Files();
        std::lock_guard<std::mutex> guard(files.lock);
        files.live.insert(f);
    }
    fh->fh_Arg1 = reinterpret_cast<SIPTR>(f);
    fh->fh_Pos = -1;
    fh->fh_End = -1;
    return MKBADDR(fh);
}

// A zero handle counts as closed already and succeeds. Otherwise the handle is gone afterwards
// even when DOSFALSE is returned, so a failed Close must not be repeated.
LONG Close(BPTR file)
{
    if (file == 0)
        return DOSTRUE;
    HostFile *f = FileOf(file, "Close");
    {
        OpenFiles &files = Files();
        std::lock_guard<std::mutex> guard(files.lock);
        files.live.erase(f);
    }
    int rc = ::close(f->fd);
    // Saved at once, because the clean-up that follows may change errno.
    int err = errno;
    delete f;
    FreeDosObject(DOS_FILEHANDLE, BADDR(file));
    if (rc != 0) {
        SetIoErr(DosError(err, true));
        return DOSFALSE;
    }
    return DOSTRUE;
}

LONG Read(BPTR file, APTR buffer, LONG length)
{
    HostFile *f = FileOf(file, "Read");
    if (length < 0) {
        SetIoErr(ERROR_BAD_NUMBER);
        return -1;
    }
    // A short count means the end of the file, never a partial host read.
    LONG done = 0;
    // Asking for 100 bytes of a 60-byte file reads 60, then asks for the other 40, gets 0 and
    // returns 60. At the end of the file the result is 0, which differs from the -1 of an error.
    while (done < length) {
        ssize_t n = ::read(f->fd, static_cast<char *>(buffer) + done, static_cast<size_t>(length - done));
        // An interrupted call has moved no data, so the same request is simply made again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetIoErr(DosError(errno, false));
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<LONG>(n);
    }
    return done;
}

LONG Write(BPTR file, CONST_APTR buffer, LONG length)
{
    HostFile *f = FileOf(file, "Write");
    if (length < 0) {
        SetIoErr(ERROR_BAD_NUMBER);
        return -1;
    }
    LONG done = 0;
    // The host may take only part of the data: if 70 of 100 bytes are accepted, the next turn
    // offers the remaining 30 from offset 70. A result other than -1 is therefore the full length.
    while (done < length) {
        ssize_t n = ::write(f->fd, static_cast<const char *>(buffer) + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetIoErr(DosError(errno, true));
            return -1;
        }
        done += static_cast<LONG>(n);
    }
    return done;
}

LONG ExamineFH(BPTR fh, struct FileInfoBlock *fib)
{
    HostFile *f = FileOf(fh, "ExamineFH");
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        SetIoErr(DosError(errno, false));
        return DOSFALSE;
    }
    // Checked before fib is touched, so a failing call leaves the caller's block as it was.
    if (st.st_size > 0x7FFFFFFF) {
        SetIoErr(ERROR_OBJECT_TOO_LARGE); // fib_Size cannot hold it
        return DOSFALSE;
    }
    std::memset(fib, 0, sizeof(*fib));
    fib->fib_DiskKey = static_cast<LONG>(st.st_ino);
    fib->fib_DirEntryType = ST_FILE;
    fib->fib_EntryType = ST_FILE;
    // The name as a BSTR: length byte, characters, NUL.
    size_t len = f->name.size();
    // Two bytes of the field are kept back, for the length in front and the NUL behind; a longer
    // name is cut. The NUL itself comes from the memset above. "abc" becomes 3, 'a', 'b', 'c', 0.
    if (len > sizeof(fib->fib_FileName) - 2)
        len = sizeof(fib->fib_FileName) - 2;
    fib->fib_FileName[0] = static_cast<char>(len);
    std::memcpy(fib->fib_FileName + 1, f->name.data(), len);
    fib->fib_Size = static_cast<LONG>(st.st_size);
    // Rounds up to whole blocks of 512 bytes: 0 bytes give 0, 1 and 512 give 1, 513 give 2.
    fib->fib_NumBlocks = static_cast<LONG>((st.st_size + 511) / 512);
    return DOSTRUE;
}
