#include "session.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "image_file.h"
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

std::unique_ptr<Session> Session::OpenImage(const Invocation &in, Access access, bool needsVolume, int *status)
{
    std::unique_ptr<Session> s(new Session(in));
    s->path_ = in.operands.at(0);
    s->needsVolume_ = needsVolume;
    std::string error;
    ImageLockRequest request;
    request.exclusive = access == Changes;
    request.waitSeconds = in.waitSeconds;
    int code = 0;
    s->lock_ = ImageLock::Take(s->path_, request, &error, &code);
    if (!s->lock_ || !ReadImageFile(*s->lock_, &s->original_, &error)) {
        *status = FailAs(in, LockFailure(code), s->path_ + ": " + error);
        return nullptr;
    }
    s->writeProtected_ = in.readOnly || !s->lock_->writable();
    if (!s->Start(status))
        return nullptr;
    // Said at once, before the change that it makes fail.
    if (access == Changes && !s->lock_->writable())
        std::fprintf(stderr, "tarnex: %s: %s: %s\n", in.command.c_str(), s->path_.c_str(), kNoWritePermission);
    return s;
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
    s->original_.assign(kImageSize, 0);
    if (!s->Start(status))
        return nullptr;
    return s;
}

bool Session::Start(int *status)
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

    std::string error;
    Drive::Options options;
    options.writeProtected = writeProtected_;
    drive_ = Drive::StartWithImage(original_, options, &error);
    if (!drive_) {
        *status = Fail(in_, path_ + ": " + error);
        return false;
    }
    VolumeInfo info;
    if (LONG code = drive_->Info(&info)) {
        *status = FailCode(in_, path_, code);
        return false;
    }
    if (needsVolume_ && info.diskType == ID_UNREADABLE_DISK) {
        *status = Fail(in_, path_ + ": " + UnmountableDisk(info));
        return false;
    }
    softErrors_ = info.softErrors;
    return true;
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
    std::vector<UBYTE> image = drive_->Image();
    if (image.empty())
        return Fail(in_, "the disk left the drive; " + path_ + " is left unchanged");
    if (image == original_ && access(path_.c_str(), F_OK) == 0)
        return kExitOk;
    // A new image takes the place of nothing: a file made there since the
    // command began is another program's.
    std::string error;
    bool exists = false;
    if (!CommitImageFile(path_, image, lock_ != nullptr, &exists, &error))
        return FailAs(in_, exists ? ERROR_OBJECT_EXISTS : 0, path_ + (exists ? ": exists already (--force replaces it)" : ": " + error));
    return kExitOk;
}

} // namespace tarnex
