// One command's work on one image: the image read into memory, the handler
// started on a copy of it, and, for a command that changes the disk, the
// image written back once everything has gone right.
#ifndef TARNEX_TOOL_SESSION_H
#define TARNEX_TOOL_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "client.h"
#include "image_lock.h"
#include "stored_disk.h"

namespace tarnex {

class Session {
public:
    enum Access { Reads, Changes };

    // Locks the image named by the first operand (shared to read, exclusive
    // to change, until the session ends), reads it and starts the handler
    // on it; on failure reports and leaves the exit status in `status`.
    // A disk without a volume the handler can mount is refused, with why.
    static std::unique_ptr<Session> Open(const Invocation &in, Access access, int *status);
    // The same for a command that works on the disk as stored, for which
    // such a disk is no error.
    static std::unique_ptr<Session> OpenStored(const Invocation &in, Access access, int *status);
    // A session on a blank disk in memory, for format: nothing is read, and
    // an existing image that is to be replaced is locked exclusive.
    static std::unique_ptr<Session> OpenBlank(const Invocation &in, int *status);

    Drive &drive() { return *drive_; }
    const std::string &path() const { return path_; }
    // The handler's count of failed disk transfers before this disk went in.
    ULONG softErrorsBefore() const { return softErrorsBefore_; }

    // The disk through "$d64" (stored_disk.h), with the user's requester
    // answers in force again afterwards.
    LONG ReadStored(StoredDisk *disk);

    // After a successful change: lets the write-back run, and writes the
    // image back when the disk changed, no write failed and no transfer
    // failed since the start. Reports a failure; returns the exit status.
    int Commit();

private:
    explicit Session(const Invocation &in) : in_(in) {}
    static std::unique_ptr<Session> OpenImage(const Invocation &in, Access access, bool needsVolume, int *status);
    bool Start(int *status);

    const Invocation &in_;
    std::string path_;
    std::unique_ptr<ImageLock> lock_;
    std::vector<UBYTE> original_;
    bool writeProtected_ = false;
    bool needsVolume_ = true;
    RequesterPolicy requester_;
    std::unique_ptr<Drive> drive_;
    ULONG softErrors_ = 0;
    ULONG softErrorsBefore_ = 0;
};

// bam --json: the map of the disk with each sector's owner.
int BamJson(const Invocation &in, Session &s);

} // namespace tarnex

#endif
