// The mount command: its command line, the process that serves the mount
// (in the background unless -f), and --swap and --eject, which ask a running
// mount to change its disk.
#include "mount.h"
#include "names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "bridge.h"
#include "control.h"
#include "exit_status.h"
#include "image_file.h"
#include "image_lock.h"
#include "requester.h"
#include "stored_disk.h"

namespace tarnex {

namespace {

// Turns the command line into Options and then goes one of two ways. --swap and --eject go to
// RunControl, which sends an ioctl to the mount already serving the folder. Otherwise RunMount
// resolves both paths, locks the image and calls Serve, directly with -f or else in a forked
// child, while the parent sits in WaitForStart until the child's Report arrives on a pipe. Serve
// owns the MountState and brings up the drive, FUSE and the cache thread in that order.
const char kUsage[] =
    "Usage: tarnex mount IMAGE MOUNTPOINT [-f] [-d] [-o ro] [-o allow_other]\n"
    "       tarnex mount --swap IMAGE MOUNTPOINT\n"
    "       tarnex mount --eject MOUNTPOINT\n"
    "\n";
// The defaults named in this text are held elsewhere, the lock wait in kDefaultLockWait for one,
// so a change there has to be made here too.
const char kHelp[] =
    "Serves the disk in IMAGE as the folder MOUNTPOINT, through FUSE, until\n"
    "`fusermount3 -u MOUNTPOINT` or SIGINT/SIGTERM. The image file is the disk:\n"
    "it is replaced as a whole, atomically, by the disk as the handler left it\n"
    "each time its directory write-back has run (a second after a change), and\n"
    "at fsync and the unmount, which wait until it is. A crash loses at most the\n"
    "changes since, and never leaves a damaged image.\n"
    "\n"
    "  -f, --foreground  stay in the foreground (otherwise the mount goes\n"
    "                    to the background once it is ready)\n"
    "  -o ro          mount read-only, with the disk write-protected: every\n"
    "                 change fails with EROFS (a disk in an image file that\n"
    "                 cannot be written, or whose folder cannot take a new file,\n"
    "                 is write-protected too)\n"
    "  -d, -o debug   FUSE's debugging output on standard error (implies -f)\n"
    "  -o allow_other  let other users use the files\n"
    "  --ignore-errors  answer Ignore All when a sector cannot be read\n"
    "                   (without a terminal the answer is otherwise Abort All)\n"
    "  --wait=SECONDS  how long to wait while a tarnex command has the image,\n"
    "                  or a mount that is ending after its unmount (default\n"
    "                  10); an image mounted already is refused\n"
    "  --unicode      names in Unicode, PETSCII graphics as the characters of\n"
    "                 the C64 mapping tables (see Names in man tarnex); a file\n"
    "                 is made only under a name that reads back as given\n"
    "  --charset=SET  lower (the default) or upper: the C64 character set of\n"
    "                 --unicode, and of the names given\n"
    "  --swap IMAGE MOUNTPOINT\n"
    "                 take the disk out of the running mount and put IMAGE\n"
    "                 in; files open on the old disk fail until it returns\n"
    "  --eject MOUNTPOINT  take the disk out and leave the drive empty\n";

// operands holds IMAGE and MOUNTPOINT for Serve and Swap but MOUNTPOINT alone for Eject, so the
// mount point is operands.back() for all three. The name form is not kept here: --unicode and
// --charset set it through SetNameForm while parsing.
struct Options {
    enum { Serve, Swap, Eject } action = Serve;
    std::vector<std::string> operands;
    bool foreground = false;
    bool readOnly = false;
    bool allowOther = false;
    bool ignoreErrors = false;
    double waitSeconds = kDefaultLockWait;
    bool debug = false;
};

// Returns the status so that a caller can print and return in one statement; Report and Serve also
// use it just to print, and drop the value.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarnex: mount: %s\n", message.c_str());
    return kExitFailed;
}

void NoteWriteProtected(const std::string &image)
{
    std::fprintf(stderr, "tarnex: mount: %s: %s\n", image.c_str(), kNoWritePermission);
}

int Usage(const std::string &message)
{
    std::fprintf(stderr, "tarnex: mount: %s\nTry 'tarnex mount --help'.\n", message.c_str());
    return kExitUsage;
}

// -o takes FUSE's comma-separated form; only what the mount supports.
bool TakeMountOptions(const std::string &list, Options *o, std::string *bad)
{
    size_t from = 0;
    // With <= an empty item is still looked at and refused: for "ro," the second round starts at
    // 3, the size of the list, and finds "". Items apply in turn, so "ro,rw" ends up writable.
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item == "ro")
            o->readOnly = true;
        else if (item == "rw")
            o->readOnly = false;
        else if (item == "allow_other")
            o->allowOther = true;
        else if (item == "debug")
            o->debug = true;
        else {
            *bad = item;
            return false;
        }
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return true;
}

// 0 when parsed; otherwise the exit status (help or a usage error).
int Parse(int argc, char **argv, Options *o, bool *done)
{
    *done = false;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // An empty argument is an operand, tested before arg[0] is looked at. A lone "-" is not
        // one; it falls through to the unknown option error.
        if (!options || arg.empty() || arg[0] != '-') {
            o->operands.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s%s", kUsage, kHelp);
            *done = true;
            // *done tells this kExitOk from that of a parsed command line; the operands are not
            // counted.
            return kExitOk;
        } else if (arg == "-f" || arg == "--foreground") {
            o->foreground = true;
        } else if (arg == "-d") {
            o->debug = true;
        } else if (arg == "--read-only") {
            o->readOnly = true;
        } else if (arg == "--ignore-errors") {
            o->ignoreErrors = true;
        } else if (arg == "--wait" || arg.rfind("--wait=", 0) == 0) {
            std::string value;
            if (arg == "--wait") {
                // Stepping i here also keeps the loop from reading the value as an argument of its
                // own.
                if (++i == argc)
                    return Usage("--wait needs a value");
                value = argv[i];
            } else {
                value = arg.substr(7);
            }
            if (!ParseWaitSeconds(value, &o->waitSeconds))
                return Usage("--wait takes a number of seconds, not \"" + value + "\"");
        } else if (arg == "--unicode") {
            // The current form is read, changed in one field and stored again, so --unicode and
            // --charset work together in either order.
            NameForm form = CurrentNameForm();
            form.unicode = true;
            SetNameForm(form);
        } else if (arg == "--charset" || arg.rfind("--charset=", 0) == 0) {
            // A missing value becomes "", which the check below refuses like any wrong one.
            std::string value = arg == "--charset" ? (++i == argc ? "" : argv[i]) : arg.substr(10);
            if (value != "upper" && value != "lower")
                return Usage("--charset takes upper or lower, not \"" + value + "\"");
            NameForm form = CurrentNameForm();
            form.charset = value == "upper" ? Charset::Upper : Charset::Lower;
            SetNameForm(form);
        } else if (arg == "--swap") {
            o->action = Options::Swap;
        } else if (arg == "--eject") {
            o->action = Options::Eject;
        } else if (arg.rfind("-o", 0) == 0) {
            // "-oro" leaves "ro" here, while "-o ro" leaves nothing and takes the next argument.
            std::string list = arg.substr(2);
            if (list.empty()) {
                if (++i == argc)
                    return Usage("-o needs a value");
                list = argv[i];
            }
            std::string bad;
            if (!TakeMountOptions(list, o, &bad))
                return Usage("unknown mount option \"" + bad + "\" (known: ro, rw, allow_other, debug)");
        } else {
            return Usage("unknown option \"" + arg + "\"");
        }
    }
    // FUSE's debugging output goes to standard error, which a mount in the
    // background no longer has.
    if (o->debug)
        o->foreground = true;
    // Counted only after the loop, since --eject may follow its operand.
    size_t wanted = o->action == Options::Eject ? 1 : 2;
    if (o->operands.size() != wanted)
        return Usage(o->operands.size() < wanted ? "missing operand" : "too many operands");
    return kExitOk;
}

// `error` without the path, as the tool words it.
bool RealPath(const std::string &path, bool image, std::string *real, std::string *error)
{
    char buffer[PATH_MAX];
    // The result is absolute and free of symbolic links: it still holds after the child's chdir,
    // and Inside can compare it as text. `image` only picks the wording for ENOENT.
    if (realpath(path.c_str(), buffer) == nullptr) {
        *error = errno == ENOENT ? (image ? "no such image file" : "no such folder") : std::strerror(errno);
        return false;
    }
    *real = buffer;
    return true;
}

// The added slash keeps neighbours apart: "/mnt/disk/a.d64" is inside "/mnt/disk",
// "/mnt/disk2/a.d64" is not. Both paths must come from RealPath.
bool Inside(const std::string &path, const std::string &folder)
{
    return path.rfind(folder + "/", 0) == 0;
}

// --swap and --eject: checks the image here, where messages reach the
// user, and sends the request to the mount's process.
int RunControl(const Options &o)
{
    std::string mount, error;
    if (!RealPath(o.operands.back(), false, &mount, &error))
        return Fail(o.operands.back() + ": " + error);
    // Asked first, so that a wrong folder is reported without waiting for the image's lock.
    if (!IsTarnexMount(mount))
        return Fail(o.operands.back() + ": not a folder mounted by tarnex mount");
    // Zeroed, because the ioctl hands over the whole struct, including the bytes behind the end of
    // the path.
    SwapRequest request = {};
    unsigned command = kEjectIoctl;
    if (o.action == Options::Swap) {
        std::string image;
        if (!RealPath(o.operands[0], true, &image, &error))
            return Fail(o.operands[0] + ": " + error);
        if (Inside(image, mount))
            return Fail(o.operands[0] + ": the image lies inside the mount; copy it out of it first");
        // Checked here, where the messages reach the user; the mount takes
        // the lock itself, without waiting.
        std::unique_ptr<ImageLock> probe = LockImageFile(image, o.waitSeconds, &error);
        if (!probe)
            return Fail(o.operands[0] + ": " + error);
        if (!probe->writable())
            NoteWriteProtected(o.operands[0]);
        // Let go before the ioctl, or the mount would find the image locked by this very process.
        // Another program can take it in between, which comes back as EBUSY below.
        probe.reset();
        // >= keeps a byte for the NUL, which the copy below includes: with a PATH_MAX of 4096, the
        // longest path that fits has 4095 characters.
        if (image.size() >= sizeof request.path)
            return Fail(o.operands[0] + ": the path is too long");
        std::memcpy(request.path, image.c_str(), image.size() + 1);
        command = kSwapIoctl;
    }
    int fd = open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(o.operands.back() + ": " + std::strerror(errno));
    int result = command == kSwapIoctl ? ioctl(fd, command, &request) : ioctl(fd, command);
    // Saved before close, which may set errno itself.
    int e = errno;
    close(fd);
    if (result == 0)
        return kExitOk;
    if (e == ENOTTY || e == EINVAL)
        return Fail(o.operands.back() + ": not a folder mounted by tarnex mount");
    if (e == EBUSY)
        return Fail(o.operands[0] + ": the image was taken by another program meanwhile");
    return Fail(std::string("the mount could not change its disk: ") + std::strerror(e));
}

// Tells the waiting parent how the start went: "0", or "1" and a message.
void Report(int fd, int status, const std::string &message)
{
    // In the foreground there is no parent to tell: a failure is printed at once and a success
    // needs no word.
    if (fd < 0) {
        if (status != 0)
            Fail(message);
        return;
    }
    // WaitForStart takes the first character as the status and the rest as the message, so the
    // status must be a single digit.
    std::string text = std::to_string(status) + message;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    // This is the last write end, so closing it ends the parent's read loop. The descriptor is
    // used up: a start is reported once.
    close(fd);
}

// Starts the handler on the image, mounts, serves until the unmount or a
// signal, and finishes. `readyFd` is the pipe to the parent in the
// background, -1 in the foreground.
int Serve(const Options &o, const std::string &image, std::unique_ptr<ImageLock> lock, const std::string &mountPoint,
          int readyFd)
{
    UseRealTimeClock(true);
    // A background mount may still have the terminal as its standard input here, but loses it once
    // it is ready; so questions are put to the user only in the foreground.
    if (o.ignoreErrors)
        SetRequesterPolicy(FixedAnswer(kAnswerIgnoreAll));
    else if (readyFd < 0 && isatty(STDIN_FILENO))
        SetRequesterPolicy(TerminalRequester(stdin, stderr));
    else
        SetRequesterPolicy(FixedAnswer(kAnswerAbortAll));

    // FUSE gets the address of this object as its private data, so it must stay in place until
    // fuse_destroy.
    MountState m;
    m.writeProtected = o.readOnly;
    m.mountPoint = mountPoint;
    m.uid = getuid();
    m.gid = getgid();
    std::string error;
    Drive::Options driveOptions;
    // An image that cannot be written protects the disk as -o ro does, but m.writeProtected above
    // records only the option. The lock has to be asked here, before it is moved away below.
    driveOptions.writeProtected = o.readOnly || !lock->writable();
    m.drive = Drive::StartWithFile(image, driveOptions, &error);
    if (!m.drive) {
        Report(readyFd, kExitFailed, error);
        return kExitFailed;
    }
    KeepImageFile(m, std::move(lock), image);
    VolumeInfo info;
    // Checked before FUSE is set up, so a disk without a usable volume never appears as a folder.
    if (m.drive->Info(&info) != 0 || info.diskType != ID_DOS_DISK) {
        Report(readyFd, kExitFailed, o.operands[0] + ": " + UnmountableDisk(info));
        return kExitFailed;
    }
    // The handler lists no entry it cannot read; each is named here, from
    // the disk as stored, rather than left out in silence.
    std::vector<StoredFile> files;
    std::vector<Entry> listed;
    // Entries of the two lists are matched by their slot, not by name. If either list cannot be
    // had, only the warnings are dropped and the mount goes on.
    if (StoredFiles(StoredImage(*m.drive), &files, &error) && m.drive->List(&listed) == 0)
        for (const StoredFile &f : files) {
            bool shown = std::any_of(listed.begin(), listed.end(), [&](const Entry &e) { return e.slot == f.slot; });
            // Only a warning. In the background it still reaches the user, as standard error is
            // not redirected until the mount is up.
            if (f.Damaged())
                Fail(f.Who() + ": " + f.Reason() +
                     (shown ? ": in the folder with the read error ignored"
                            : ": not in the folder (tarnex extract --ignore-errors saves what can be read)"));
        }

    std::string fuseOptions = "default_permissions,fsname=tarnex,subtype=tarnex";
    if (o.allowOther)
        fuseOptions += ",allow_other";
    // Read-only in the kernel too, which then refuses every change itself.
    if (o.readOnly)
        fuseOptions += ",ro";
    std::vector<std::string> words = {"tarnex", "-o", fuseOptions};
    if (o.debug)
        words.push_back("-d");
    // These point into the strings of `words`, which must not change from here until the arguments
    // are freed.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    struct fuse *fuse = fuse_new(&args, &BridgeOperations(), sizeof(struct fuse_operations), &m);
    fuse_opt_free_args(&args);
    if (fuse == nullptr) {
        Report(readyFd, kExitFailed, "FUSE refused the options");
        return kExitFailed;
    }
    // Kept open for the mount's life, so that whoever finds the image locked
    // by this process can tell where it is mounted.
    int place = open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // `place` is opened before this so that it refers to the folder underneath. A descriptor on
    // the mounted root would keep the mount busy, and fusermount3 -u would fail.
    if (fuse_mount(fuse, mountPoint.c_str()) != 0) {
        if (place >= 0)
            close(place);
        fuse_destroy(fuse);
        Report(readyFd, kExitFailed, mountPoint + ": cannot mount here (is /dev/fuse there, and fusermount3?)");
        return kExitFailed;
    }
    struct fuse_session *session = fuse_get_session(fuse);
    fuse_set_signal_handlers(session);
    // Needs the session mounted, as the drops go to it, and must come before the loop serves the
    // first lookup.
    m.cache.Start(fuse);
    if (readyFd >= 0) {
        // The parent ends now; the mount goes on without a terminal.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // If the mount was started with a standard stream closed, open may return 0, 1 or 2;
            // that descriptor is then one of the three and stays open.
            if (null > STDERR_FILENO)
                close(null);
        }
        // The folder can be used from here on: requests that come before fuse_loop runs wait in
        // the kernel.
        Report(readyFd, kExitOk, "");
    }
    fuse_loop(fuse);
    // The order matters: a drop under way may need requests served, which takes a session still
    // mounted. FinishMount follows the unmount, when no request can change the disk any more.
    m.cache.Stop(session);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    int status = FinishMount(m, &error);
    // Standard error is /dev/null by now and the parent has gone, so the system log is the only
    // place left for the message.
    if (status != 0 && readyFd >= 0)
        syslog(LOG_ERR, "tarnex mount %s: %s", mountPoint.c_str(), error.c_str());
    else if (status != 0)
        Fail(error);
    fuse_destroy(fuse);
    if (place >= 0)
        close(place);
    return status;
}

// The parent of a background mount waits for the start to be reported.
int WaitForStart(int readFd, pid_t child)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads until end of file, which comes when the child reports or dies, as its end of the pipe
    // closes either way. A read broken off by a signal is tried again.
    while ((n = read(readFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    close(readFd);
    // The child is left running as the mount; only a failed start is waited for below.
    if (!text.empty() && text[0] == '0')
        return kExitOk;
    int status;
    waitpid(child, &status, 0);
    // No text at all means that the child died without a report. The child's own exit status is
    // not passed on.
    return Fail(text.empty() ? "the mount ended before it was ready" : text.substr(1));
}

} // namespace

const char *MountHelp()
{
    return kHelp;
}

int RunMount(int argc, char **argv)
{
    Options o;
    bool done;
    int status = Parse(argc, argv, &o, &done);
    if (status != kExitOk || done)
        return status;
    if (o.action != Options::Serve)
        return RunControl(o);

    // Everything that can be checked is checked before the mount starts.
    std::string image, mountPoint, error;
    if (!RealPath(o.operands[0], true, &image, &error))
        return Fail(o.operands[0] + ": " + error);
    if (!RealPath(o.operands[1], false, &mountPoint, &error))
        return Fail(o.operands[1] + ": " + error);
    struct stat st;
    // realpath accepts plain files too, so the kind is checked here.
    if (stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(o.operands[1] + ": not a folder");
    // Held from here to the end of the mount, by the process that serves it.
    std::unique_ptr<ImageLock> lock = LockImageFile(image, o.waitSeconds, &error);
    if (!lock)
        return Fail(o.operands[0] + ": " + error);
    if (!lock->writable() && !o.readOnly)
        NoteWriteProtected(o.operands[0]);

    if (o.foreground)
        return Serve(o, image, std::move(lock), mountPoint, -1);
    // The handler's threads must start in the process that serves the mount.
    int pipeFds[2];
    // Close-on-exec keeps the write end out of programs the child starts, such as fusermount3; one
    // that held it would delay the end of file the parent waits for.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return Fail(std::string("pipe: ") + std::strerror(errno));
    pid_t child = fork();
    if (child < 0)
        return Fail(std::string("fork: ") + std::strerror(errno));
    if (child > 0) {
        // With its own copy of the write end open, the parent would never see end of file.
        close(pipeFds[1]);
        return WaitForStart(pipeFds[0], child);
    }
    close(pipeFds[0]);
    // A session of its own has no controlling terminal, so closing the user's terminal does not
    // hang up the mount.
    setsid();
    // Staying in the caller's folder would keep its file system busy. A failure here sends no
    // report, and the parent says that the mount ended before it was ready.
    if (chdir("/") != 0)
        std::_Exit(kExitFailed);
    // _Exit skips the exit handlers and stdio buffers copied from the parent by fork. Serve's own
    // objects are destroyed before it, as Serve returns.
    std::_Exit(Serve(o, image, std::move(lock), mountPoint, pipeFds[1]));
}

} // namespace tarnex
