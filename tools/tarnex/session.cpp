#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "disk_change.h"
#include "dos_errors.h"
#include "image_file.h"
#include "image_source.h"
#include "requester.h"

namespace tarnex {

namespace {

// The DOS error that means what an image lock's errno does.
LONG LockFailure(int errnum)
{
    return errnum == EBUSY ? ERROR_OBJECT_IN_USE : errnum == ENOENT ? ERROR_OBJECT_NOT_FOUND : 0;
}

} // namespace

std::unique_ptr<Session> Session::Open(const Invocation &in, Access access, int *status)
{
    return OpenImage(in, access, true, status);
}

std::unique_ptr<Session> Session::OpenStored(const Invocation &in, Access access, int *status)
{
    return OpenImage(in, access, false, status);
}

namespace {

// The program's one drive (client.h): started with the first disk, which
// later sessions take out to put theirs in. It lasts as long as the
// program, as the handler does.
Drive *theDrive = nullptr;

// The images already read, by path (Preload).
std::map<std::string, std::vector<UBYTE>> &Preloaded()
{
    static std::map<std::string, std::vector<UBYTE>> images;
    return images;
}

} // namespace

void Session::Preload(const std::string &path, std::vector<UBYTE> bytes)
{
    Preloaded()[path] = std::move(bytes);
}

std::unique_ptr<Session> Session::OpenImage(const Invocation &in, Access access, bool needsVolume, int *status)
{
    std::string error;
    LONG code = 0;
    std::unique_ptr<Session> s = OpenPath(in, in.operands.at(0), access, needsVolume, &error, &code);
    if (!s)
        *status = FailAs(in, code, error);
    return s;
}

std::unique_ptr<Session> Session::OpenPath(const Invocation &in, const std::string &path, Access access,
                                           bool needsVolume, std::string *error, LONG *code)
{
    std::unique_ptr<Session> s(new Session(in));
    s->path_ = path;
    s->needsVolume_ = needsVolume;
    if (!s->Load(access, error) || !s->Start(error)) {
        *error = path + ": " + *error;
        if (code != nullptr)
            *code = s->failure_;
        return nullptr;
    }
    // Said at once, before the change that it makes fail.
    if (access == Changes && !s->lock_->writable())
        std::fprintf(stderr, "tarnex: %s: %s: %s\n", in.command.c_str(), path.c_str(), kNoWritePermission);
    return s;
}

// The image's bytes: a file's under its lock, a compressed file's or an
// archive member's as read; those two cannot be changed, as nothing writes
// them back.
bool Session::Load(Access access, std::string *error)
{
    std::string archive, member;
    bool inArchive = SplitMember(path_, &archive, &member);
    auto preloaded = Preloaded().find(path_);
    if (inArchive || preloaded != Preloaded().end() || KindOfName(path_) == SourceKind::Compressed) {
        if (access == Changes) {
            *error = inArchive ? "a disk inside an archive is only read: unpack it to change it"
                               : "a compressed disk is only read: decompress it to change it";
            return false;
        }
        writeProtected_ = true;
        if (preloaded != Preloaded().end()) {
            bytes_ = std::move(preloaded->second);
            Preloaded().erase(preloaded);
            return true;
        }
        return inArchive ? ReadMember(archive, member, &bytes_, error) : ReadCompressed(path_, &bytes_, error);
    }
    ImageLockRequest request;
    request.exclusive = access == Changes;
    request.waitSeconds = in_.waitSeconds;
    int errnum = 0;
    lock_ = ImageLock::Take(path_, request, error, &errnum);
    failure_ = LockFailure(errnum);
    // The file is read at the start, straight into the drive.
    if (!lock_ || !CheckImageSize(lock_->file(), error))
        return false;
    fromFile_ = true;
    lazy_ = access == Reads && needsVolume_;
    writeProtected_ = in_.readOnly || !lock_->writable();
    return true;
}

std::unique_ptr<Session> Session::OpenBlank(const Invocation &in, int *status)
{
    std::unique_ptr<Session> s(new Session(in));
    s->path_ = in.operands.at(0);
    struct stat st;
    if (lstat(s->path_.c_str(), &st) == 0) {
        std::string error;
        ImageLockRequest request;
        request.exclusive = true;
        request.waitSeconds = in.waitSeconds;
        int code = 0;
        s->lock_ = ImageLock::Take(s->path_, request, &error, &code);
        if (!s->lock_) {
            *status = FailAs(in, LockFailure(code), s->path_ + ": " + error);
            return nullptr;
        }
    }
    s->blank_ = true;
    std::string error;
    if (!s->Start(&error)) {
        *status = Fail(in, s->path_ + ": " + error);
        return nullptr;
    }
    return s;
}

bool Session::Start(std::string *error)
{
    // The requester is asked on the terminal, unless standard input is no
    // terminal or carries the data of a put.
    bool dataOnInput = false;
    for (const auto &[source, name] : in_.puts)
        dataOnInput = dataOnInput || source == "-";
    if (in_.ignoreErrors)
        requester_ = FixedAnswer(kAnswerIgnoreAll);
    else if (isatty(STDIN_FILENO) && !dataOnInput)
        requester_ = TerminalRequester(stdin, stderr);
    else
        requester_ = FixedAnswer(kAnswerAbortAll);
    SetRequesterPolicy(requester_);

    // The disk's bytes go into the drive with no copy kept here: whether
    // the command changed them, the device tells.
    ULONG size;
    ImageFill fill;
    if (fromFile_) {
        size = static_cast<ULONG>(lock_->file().st_size);
        // Kept by the drive while the disk is in it (lazy), so it tells
        // why it failed here, not in `error`.
        fill = [this](UBYTE *buffer, ULONG offset, ULONG length) {
            return ReadImageBytes(*lock_, buffer, offset, length, &fillError_);
        };
    } else if (blank_) {
        size = GeometryImageSize(GeometryOfTracks(static_cast<ULONG>(in_.tracks)), 0);
        fill = [](UBYTE *buffer, ULONG, ULONG length) {
            std::memset(buffer, 0, length);
            return true;
        };
    } else {
        size = static_cast<ULONG>(bytes_.size());
        fill = CopyOf(bytes_);
    }
    if (theDrive == nullptr) {
        Drive::Options options;
        options.writeProtected = writeProtected_;
        options.lazy = lazy_;
        theDrive = Drive::StartWithImage(size, fill, options, error).release();
        if (theDrive == nullptr) {
            if (!fillError_.empty())
                *error = fillError_;
            return false;
        }
    } else {
        EjectDisk(*theDrive);
        VolumeInfo empty;
        if (LONG code = theDrive->Info(&empty)) {
            *error = ErrorMessage(code);
            return false;
        }
        softErrorsBefore_ = empty.softErrors;
        if (!theDrive->InsertImage(size, fill, writeProtected_, error, lazy_)) {
            if (!fillError_.empty())
                *error = fillError_;
            return false;
        }
    }
    std::vector<UBYTE>().swap(bytes_);
    drive_ = theDrive;
    VolumeInfo info;
    if (LONG code = drive_->Info(&info)) {
        *error = ErrorMessage(code);
        return false;
    }
    if (needsVolume_ && info.diskType == ID_UNREADABLE_DISK) {
        *error = UnmountableDisk(info);
        return false;
    }
    softErrors_ = info.softErrors;
    return true;
}

Session::~Session()
{
    if (lazy_ && theDrive != nullptr)
        EjectDisk(*theDrive);
}

LONG Session::ReadStored(StoredDisk *disk)
{
    return ReadStoredDisk(*drive_, requester_, disk);
}

int Session::Commit()
{
    drive_->WriteBack();
    if (drive_->WriteBackPending())
        return Fail(in_, "the directory was not written back; " + path_ + " is left unchanged");
    DeviceTransfers transfers = drive_->Transfers();
    if (transfers.failedWrites != 0)
        return Fail(in_, std::to_string(transfers.failedWrites) + " writes to the disk failed; " + path_ +
                             " is left unchanged");
    VolumeInfo info;
    if (LONG code = drive_->Info(&info))
        return FailCode(in_, path_, code);
    if (info.softErrors != softErrors_)
        return Fail(in_, std::to_string(info.softErrors - softErrors_) + " disk transfers failed; " + path_ +
                             " is left unchanged");
    if (drive_->Geometry() == nullptr)
        return Fail(in_, "the disk left the drive; " + path_ + " is left unchanged");
    if (!drive_->Changed() && access(path_.c_str(), F_OK) == 0)
        return kExitOk;
    // A new image takes the place of nothing: a file made there since the
    // command began is another program's.
    std::string error = "the disk left the drive";
    bool exists = false;
    bool committed = drive_->UseImage([&](const ImageView &image) {
        error.clear();
        return CommitImageFile(path_, image, lock_ != nullptr, &exists, &error);
    });
    if (!committed)
        return FailAs(in_, exists ? ERROR_OBJECT_EXISTS : 0, path_ + (exists ? ": exists already (--force replaces it)" : ": " + error));
    return kExitOk;
}

} // namespace tarnex
