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
    // Reads fills the drive from an image file only where the command uses
    // the disk, a part at a time (a listing reads little of it); ReadsWhole
    // reads it in one go at the start, for a command that reads every block
    // anyway (the stored directory, ReadStored); Changes reads it whole too.
    // A command on the disk as stored (OpenStored) reads it whole.
    enum Access { Reads, ReadsWhole, Changes };

    // Locks the image named by the first operand (shared to read, exclusive
    // to change, until the session ends), reads it and starts the handler
    // on it; on failure reports and leaves the exit status in `status`.
    // A disk without a volume the handler can mount is refused, with why.
    static std::unique_ptr<Session> Open(const Invocation &in, Access access, int *status);
    // The same for a command that works on the disk as stored, for which
    // such a disk is no error.
    static std::unique_ptr<Session> OpenStored(const Invocation &in, Access access, int *status);
    // A session on a blank disk in memory of in.tracks, for format: nothing
    // is read, and an existing image that is to be replaced is locked
    // exclusive.
    static std::unique_ptr<Session> OpenBlank(const Invocation &in, int *status);
    // As Open and OpenStored, for the image `path`, reporting nothing: on
    // failure `error` says why, the path first.
    // `code` (may be null) gets the error of the client's table that the
    // failure means, or 0.
    static std::unique_ptr<Session> OpenPath(const Invocation &in, const std::string &path, Access access,
                                             bool needsVolume, std::string *error, LONG *code = nullptr);
    // The bytes of the image `path` as they were read already (a member of
    // an archive, read in one pass over it): the next session on `path`
    // takes them in place of reading it.
    static void Preload(const std::string &path, std::vector<UBYTE> bytes);

    Drive &drive() { return *drive_; }
    const RequesterPolicy &requester() const { return requester_; }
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
public:
    // Takes a lazily filled disk out before its file is closed.
    ~Session();

private:
    static std::unique_ptr<Session> OpenImage(const Invocation &in, Access access, bool needsVolume, int *status);
    bool Load(Access access, std::string *error);
    bool Start(std::string *error);

    const Invocation &in_;
    std::string path_;
    std::unique_ptr<ImageLock> lock_;
    // Where the disk comes from: the locked file, a blank disk, or bytes
    // already in memory (a member of an archive, a compressed file).
    bool fromFile_ = false;
    bool blank_ = false;
    bool lazy_ = false;      // the file fills the drive as its blocks are used
    std::string fillError_;  // why the last fill from the file failed
    std::vector<UBYTE> bytes_;
    bool writeProtected_ = false;
    bool needsVolume_ = true;
    RequesterPolicy requester_;
    Drive *drive_ = nullptr; // the program's one drive, which every session's disk goes into in turn
    ULONG softErrors_ = 0;
    ULONG softErrorsBefore_ = 0;
    LONG failure_ = 0; // what a failure to open means, of the client's table
};

// bam --json: the map of the disk with each sector's owner.
int BamJson(const Invocation &in, Session &s);

} // namespace tarnex

#endif
