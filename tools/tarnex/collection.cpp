/*
 * Finds disk images under the given paths and runs one piece of work on them in forked worker
 * processes, writing the results in path order. The walk gives a sorted list of sources. The pool
 * sends a worker a source's index through one pipe and reads records back through another: an
 * image begun, its result, the source ended. Results wait per source until those before it are
 * written. A worker that dies or takes too long is replaced, and the image it had open is reported
 * as failed. Sources and work reach the workers through fork, so both must be ready before the
 * pool runs.
 */
#include "collection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image_file.h"
#include "session.h"

namespace tarnex {

namespace {

using Clock = std::chrono::steady_clock;

// ---- the walk -----------------------------------------------------------

std::string Joined(const std::string &folder, const char *name)
{
    // A folder given with a slash at its end must not make "//", which
    // names an archive's member.
    size_t end = folder.find_last_not_of('/');
    // "disks/" and "a.d64" give "disks/a.d64". The root "/" has no character other than a slash,
    // so its prefix is empty and the result is "/a.d64".
    return (end == std::string::npos ? "" : folder.substr(0, end + 1)) + "/" + name;
}

// Folder and Entry call each other to walk a tree. Failures go to `problem` and the walk continues
// with the next entry.
struct Walker {
    const std::function<void(const std::string &, const std::string &)> &problem;
    std::vector<ImageSource> found;

    void Folder(const std::string &folder)
    {
        DIR *d = opendir(folder.c_str());
        if (d == nullptr) {
            problem(folder, std::strerror(errno));
            return;
        }
        // The names are gathered and the folder closed before any entry is visited, so a deep tree
        // does not hold one open descriptor per level.
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before every call.
        errno = 0;
        while (struct dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
            errno = 0;
        }
        if (errno != 0)
            problem(folder, std::strerror(errno));
        closedir(d);
        // Names read before an error in readdir are still walked.
        for (const std::string &name : names)
            Entry(Joined(folder, name.c_str()), name, false);
    }

    // `named`: given on the command line, where a link to a folder is
    // followed and a file of another kind is a mistake.
    void Entry(const std::string &path, const std::string &name, bool named)
    {
        struct stat st;
        // lstat shows whether the entry itself is a link; for a link, the stat below then replaces
        // `st` with what it points to.
        if (lstat(path.c_str(), &st) != 0) {
            problem(path, std::strerror(errno));
            return;
        }
        bool link = S_ISLNK(st.st_mode);
        if (link && stat(path.c_str(), &st) != 0) {
            problem(path, errno == ENOENT ? "a dangling symbolic link" : std::strerror(errno));
            return;
        }
        SourceKind kind = KindOfName(name);
        if (S_ISDIR(st.st_mode)) {
            // Links to folders met during the walk are passed over silently, which also keeps a
            // link to a parent folder from making the walk endless.
            if (!link || named)
                Folder(path);
        } else if (!S_ISREG(st.st_mode)) {
            // Inside a folder, a device or socket is reported only if its name looks like an image
            // or archive; other entries are skipped without a word.
            if (kind != SourceKind::Other || named)
                problem(path, "not a regular file");
        } else if (kind != SourceKind::Other) {
            found.push_back({path, kind});
        } else if (named) {
            problem(path, "not a disk image (.d64, .d64.gz) nor an archive (.zip, .tar, .tar.gz, .tgz)");
        }
    }
};

// An archive sorts as the names of its images do, which all begin so.
std::string SortKey(const ImageSource &s)
{
    // With the separator "//", "a.zip" sorts as "a.zip//", after "a.zip-2.d64" because '-' is
    // below '/'. The bare path would sort before it, out of step with the members' own names.
    return s.kind == SourceKind::Archive ? s.path + std::string(kMemberSeparator) : s.path;
}

// ---- records between the workers and the parent ---------------------------
// A record is a type byte and a length of four bytes, most significant
// first, then that many bytes.

enum : char { kBegin = 'B', kItem = 'I', kEnd = 'E' };

// n must fit in 32 bits, as higher bits are not written. 258 becomes the bytes 0, 0, 1, 2.
void PutLength(std::string *to, size_t n)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        to->push_back(static_cast<char>((n >> shift) & 0xFF));
}

// Four bytes must be present from `at` on. The cast to unsigned char keeps a byte above 127 from
// being sign-extended into the higher bits.
size_t GetLength(const std::string &from, size_t at)
{
    size_t n = 0;
    for (int i = 0; i < 4; i++)
        n = n << 8 | static_cast<unsigned char>(from[at + static_cast<size_t>(i)]);
    return n;
}

void PutField(std::string *to, const std::string &field)
{
    PutLength(to, field.size());
    *to += field;
}

// Moves *at past the field, so calls in a row read fields in a row. A field of 3 bytes at 1 has
// its length in 1 to 4 and its text in 5 to 7, and leaves *at at 8. The whole field must already
// be in `from`.
std::string GetField(const std::string &from, size_t *at)
{
    size_t n = GetLength(from, *at);
    std::string field = from.substr(*at + 4, n);
    *at += 4 + n;
    return field;
}

// A record whole, through the client's loop over short writes.
bool WriteFully(int fd, const std::string &data)
{
    return WriteAll(fd, reinterpret_cast<const UBYTE *>(data.data()), data.size());
}

// False on an error and also at end of file, even when part of the data has come; a read broken
// off by a signal is tried again.
bool ReadFully(int fd, void *buffer, size_t size)
{
    auto *bytes = static_cast<char *>(buffer);
    for (size_t done = 0; done < size;) {
        ssize_t n = read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A record is its type followed by one field, so one with an empty payload, such as kEnd, is five
// bytes long.
bool Send(int fd, char type, const std::string &payload)
{
    std::string record(1, type);
    PutField(&record, payload);
    return WriteFully(fd, record);
}

// Pool::Records takes this apart in the same order, starting after the flag byte; the two must
// change together.
std::string ItemPayload(const std::string &image, const ImageResult &r)
{
    std::string payload(1, r.failed ? '1' : '0');
    PutField(&payload, image);
    PutField(&payload, r.out);
    PutField(&payload, r.err);
    return payload;
}

// ---- a worker ---------------------------------------------------------------

void PinTo(unsigned nth)
{
    // Ties the process to one of the processors it may use, going round when there are more
    // workers than processors. If the mask cannot be had, the worker runs unpinned.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) == 0)
        return;
    unsigned target = nth % static_cast<unsigned>(CPU_COUNT(&allowed));
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        // `target` counts down on allowed processors only, because the test before it
        // short-circuits. With 2, 3 and 6 allowed and nth 4, target is 4 % 3 = 1: processor 2 is
        // passed over and 3 is taken.
        if (!CPU_ISSET(cpu, &allowed) || target-- != 0)
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// Serves jobs (a source's index and how many of its images to pass over,
// four bytes each) until the parent closes the pipe.
[[noreturn]] void WorkerMain(const std::vector<ImageSource> &sources, const ImageWork &work, int jobs, int results)
{
    // Every image passes through buffers of its size; kept in the heap
    // rather than given back to the kernel, they cost no page faults the
    // next time.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    // Free memory at the top of the heap is kept up to 32 MiB, and requests below 8 MiB come from
    // the heap instead of a mapping of their own.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    for (;;) {
        unsigned char job[8];
        // End of file here is the normal end of a worker. _exit leaves out the exit handlers and
        // stdio buffers inherited from the parent at the fork.
        if (!ReadFully(jobs, job, sizeof job))
            _exit(0);
        std::string lengths(reinterpret_cast<char *>(job), sizeof job);
        const ImageSource &source = sources.at(GetLength(lengths, 0));
        size_t skip = GetLength(lengths, 4);
        bool sent = true;
        // kBegin goes out before the work starts, so that the parent can name the image if the
        // worker dies in it. Once a send fails, `sent` stays false and further calls do no work.
        auto one = [&](const std::string &image, const std::string &error) {
            sent = sent && Send(results, kBegin, image);
            sent = sent && Send(results, kItem, ItemPayload(image, work(image, error)));
            return sent;
        };
        if (source.kind != SourceKind::Archive) {
            one(source.path, "");
        } else {
            std::string error;
            bool whole = EachImageMember(
                source.path, skip,
                [&](const std::string &member, const std::vector<UBYTE> &bytes, const std::string &why) {
                    std::string image = source.path + std::string(kMemberSeparator) + member;
                    // The bytes are handed over under the same archive//member name that `work` is
                    // given next, so this must come before the call of `one`.
                    if (why.empty())
                        Session::Preload(image, bytes);
                    return one(image, why);
                },
                &error);
            // An archive that fails after some members is reported as one more image under its own
            // path, beside those already sent. If the walk stopped because the pipe failed, this
            // call does nothing.
            if (!whole)
                one(source.path, "cannot be read as an archive: " + error);
        }
        // kEnd makes the parent count the worker as idle, so it must follow the last item of the
        // source.
        if (!sent || !Send(results, kEnd, ""))
            _exit(1);
    }
}

// ---- the parent -------------------------------------------------------------

volatile sig_atomic_t interruption = 0;

// Storing the number is all the handler does; Run and Lost look at it outside signal context.
void Interrupted(int signal)
{
    interruption = signal;
}

// The parent's view of one process. `since` is renewed by a job and by every record, so the time
// limit applies between records and not to a whole archive. `items` starts at the number passed
// over, so it counts from the start of the archive.
struct Worker {
    pid_t pid = -1;
    int jobs = -1, results = -1;
    std::string buffer;
    long source = -1; // the source it works on, or -1
    size_t items = 0; // images of that source it has reported
    std::string current; // the image it began last
    bool open = false;   // began `current` without reporting it
    Clock::time_point since;
};

// What a source's images gave, kept until every source before it is
// written.
struct Pending {
    // In order of arrival until Flush sorts them.
    std::vector<std::pair<std::string, ImageResult>> items;
    size_t begun = 0;
    bool complete = false;
};

// One line on standard error, overwritten in place. `drawn_` says whether it is on the screen, so
// that Clear erases nothing else.
class Progress {
public:
    explicit Progress(bool on) : on_(on), start_(Clock::now()) {}

    void Update(size_t done, size_t total)
    {
        done_ = done;
        total_ = total;
        // Redraws at most about ten times a second, but at once when the line is not on the
        // screen, as after Clear.
        if (on_ && (!drawn_ || Clock::now() - last_ > std::chrono::milliseconds(100)))
            Draw();
    }
    // Before anything else reaches the terminal.
    void Clear()
    {
        if (on_ && drawn_) {
            std::fputs("\r\x1b[K", stderr);
            drawn_ = false;
        }
    }
    void Finish()
    {
        if (!on_)
            return;
        Draw();
        std::fputs("\n", stderr);
    }

private:
    void Draw()
    {
        double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
        char left[32] = "";
        if (rate > 0 && done_ < total_) {
            // 100 of 1000 images after 10 seconds is 10/s; the other 900 need 90 seconds, shown as
            // "1:30 left". Adding 0.5 rounds to the nearest second.
            long s = static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5);
            std::snprintf(left, sizeof left, ", %ld:%02ld left", s / 60, s % 60);
        }
        std::fprintf(stderr, "\r\x1b[K%zu of %zu images, %.0f/s%s", done_, total_, rate, left);
        std::fflush(stderr);
        drawn_ = true;
        last_ = Clock::now();
    }

    bool on_;
    bool drawn_ = false;
    size_t done_ = 0, total_ = 0;
    Clock::time_point start_, last_;
};

// Hands sources to workers in order, gathers what comes back in any order, and passes it to the
// sink in order. It holds references to its arguments, which must outlive it.
class Pool {
public:
    Pool(const Invocation &in, const std::vector<ImageSource> &sources, const ImageWork &work, const ResultSink &sink)
        : in_(in), sources_(sources), work_(work), sink_(sink), progress_(!in.quiet && isatty(STDERR_FILENO)),
          total_(sources.size())
    {
    }

    int Run()
    {
        unsigned count = in_.jobs != 0 ? in_.jobs : Processors();
        // No more workers than sources: -j 8 with 3 sources gives 3. With no sources the count is
        // 1, but nothing is started.
        count = std::max(1u, std::min<unsigned>(count, static_cast<unsigned>(sources_.size())));
        // The workers' output pipes and results go on; a reader that went
        // away ends the program at its next write.
        workers_.resize(count);
        for (unsigned i = 0; i < count && !sources_.empty(); i++)
            if (!Spawn(i))
                return Stop(kExitFailed);
        // Sources are given out at most this far past the first unwritten one, which limits the
        // results held while one slow source blocks the output. Four workers give a window of 32.
        size_t window = 4 * static_cast<size_t>(count) + 16;
        while (written_ < sources_.size()) {
            // SIGINT, which is 2, gives 130, and SIGTERM, 15, gives 143.
            if (interruption != 0)
                return Stop(128 + interruption);
            for (unsigned i = 0; i < count; i++)
                if (workers_[i].source < 0 && next_ < sources_.size() && next_ < written_ + window)
                    Dispatch(i, next_++, 0);
            Wait();
            Flush();
        }
        progress_.Finish();
        // Status 0 lets the workers end by themselves when their job pipes close.
        Stop(0);
        return failed_ ? kExitFailed : kExitOk;
    }

private:
    bool Spawn(unsigned i)
    {
        int jobs[2], results[2];
        if (pipe2(jobs, O_CLOEXEC) != 0)
            return false;
        if (pipe2(results, O_CLOEXEC) != 0) {
            close(jobs[0]);
            close(jobs[1]);
            return false;
        }
        // Text still in a stdio buffer would be copied by fork and could be written twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {jobs[0], jobs[1], results[0], results[1]})
                close(fd);
            return false;
        }
        if (pid == 0) {
            // The parent's handler merely sets a flag, so a worker that kept it would not end on
            // the signal.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            // The other workers' pipes are closed by exec's flag only at an
            // exec; a worker must not hold them, or their ends never see EOF.
            for (const Worker &w : workers_)
                for (int fd : {w.jobs, w.results})
                    if (fd >= 0)
                        close(fd);
            // The worker's own copies of the parent's ends must go too: holding jobs[1] would keep
            // it from ever seeing the end of its jobs.
            close(jobs[1]);
            close(results[0]);
            int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0)
                dup2(null, STDIN_FILENO);
            PinTo(i);
            WorkerMain(sources_, work_, jobs[0], results[1]);
        }
        // If the parent kept results[1], its read would not see end of file when the worker dies.
        close(jobs[0]);
        close(results[1]);
        Worker &w = workers_[i];
        // Starting afresh also drops half a record left in the buffer by the worker that was here
        // before.
        w = Worker();
        w.pid = pid;
        w.jobs = jobs[1];
        w.results = results[0];
        return true;
    }

    // The worker must be idle. `skip` is non-zero when a new worker takes up an archive after the
    // image that ended the last one.
    void Dispatch(unsigned i, size_t source, size_t skip)
    {
        Worker &w = workers_[i];
        std::string job;
        PutLength(&job, source);
        PutLength(&job, skip);
        w.source = static_cast<long>(source);
        w.items = skip;
        w.open = false;
        w.current = sources_[source].path;
        w.since = Clock::now();
        if (!WriteFully(w.jobs, job))
            Lost(i, "the worker for it could not be reached");
    }

    void Wait()
    {
        std::vector<struct pollfd> fds;
        for (const Worker &w : workers_)
            fds.push_back({w.results, POLLIN, 0});
        // The wait is at most 100 ms, so that time limits, an interruption and the progress line
        // are seen to even when no worker writes. If a signal breaks it off, `ready` is negative
        // and only the time limits are checked.
        int ready = poll(fds.data(), fds.size(), 100);
        auto now = Clock::now();
        for (unsigned i = 0; i < workers_.size(); i++) {
            Worker &w = workers_[i];
            if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                // One read per ready pipe, so it does not block; what is left is found by the next
                // poll. A result of 0 means the worker has gone.
                ssize_t n = read(w.results, buffer, sizeof buffer);
                if (n > 0) {
                    w.buffer.append(buffer, static_cast<size_t>(n));
                    Records(i);
                } else if (n == 0 || errno != EINTR) {
                    Lost(i, "");
                }
            } else if (w.source >= 0 && now - w.since > std::chrono::duration<double>(in_.timeoutSeconds)) {
                char why[96];
                std::snprintf(why, sizeof why, "given up after %g seconds (--timeout)", in_.timeoutSeconds);
                kill(w.pid, SIGKILL);
                // The reason is passed on, as the wait status would otherwise blame the SIGKILL
                // sent here.
                Lost(i, why);
            }
        }
        progress_.Update(done_, total_);
    }

    void Records(unsigned i)
    {
        Worker &w = workers_[i];
        // Type and length take five bytes, which must be there before the length is read. An item
        // with a payload of 300 bytes is taken once 305 have come; a shorter rest waits for the
        // next read.
        while (w.buffer.size() >= 5 && w.buffer.size() >= 5 + GetLength(w.buffer, 1)) {
            char type = w.buffer[0];
            size_t at = 1;
            std::string payload = GetField(w.buffer, &at);
            w.buffer.erase(0, at);
            w.since = Clock::now();
            if (w.source < 0)
                continue; // nothing asked of it: not to be believed
            Pending &p = pending_[static_cast<size_t>(w.source)];
            if (type == kBegin) {
                w.current = payload;
                w.open = true;
                // A source counts as one image from the start, so its first image adds nothing and
                // later ones add one each: an archive of three brings 1 + 2.
                if (p.begun++ > 0)
                    total_++;
            } else if (type == kItem) {
                size_t field = 1;
                std::string image = GetField(payload, &field);
                ImageResult r;
                r.failed = payload[0] == '1';
                r.out = GetField(payload, &field);
                r.err = GetField(payload, &field);
                Add(p, image, std::move(r));
                // Lost uses this count to tell a new worker where to go on.
                w.items++;
                w.open = false;
            } else {
                Complete(w);
            }
        }
    }

    void Add(Pending &p, const std::string &image, ImageResult r)
    {
        p.items.emplace_back(image, std::move(r));
        done_++;
    }

    void Complete(Worker &w)
    {
        Pending &p = pending_[static_cast<size_t>(w.source)];
        p.complete = true;
        // An archive without images counted as one.
        if (p.begun == 0 && p.items.empty())
            total_--;
        // From here on Run may give the worker another source.
        w.source = -1;
    }

    // The worker `i` ended or was ended; the image it was at is reported
    // with why, and a new worker goes on with the rest of an archive.
    void Lost(unsigned i, const std::string &given)
    {
        Worker &w = workers_[i];
        int status = 0;
        close(w.jobs);
        close(w.results);
        if (w.pid > 0) {
            // Does no harm to a worker that has already ended: its pid is not reused before
            // waitpid collects it.
            kill(w.pid, SIGKILL);
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        w.pid = -1;
        // Ctrl-C in a terminal reaches the workers as well. Their end is then no failure of an
        // image, and Run is about to stop.
        if (interruption != 0)
            return;
        long source = w.source;
        std::string why = given;
        if (why.empty())
            why = WIFSIGNALED(status) ? "the worker reading it was ended by signal " + std::to_string(WTERMSIG(status))
                                      : "the worker reading it ended (exit status " +
                                            std::to_string(WEXITSTATUS(status)) + ")";
        if (source >= 0) {
            // Between two images of an archive the failure is the archive's,
            // which then goes no further.
            Pending &p = pending_[static_cast<size_t>(source)];
            const ImageSource &s = sources_[static_cast<size_t>(source)];
            std::string image = w.open ? w.current : s.path;
            if (!w.open && p.begun > 0)
                total_++; // the archive's own line, beside its images
            // Runs in the parent with the error set, so the work makes its usual report of a
            // failed image.
            Add(p, image, work_(image, why));
            bool rest = s.kind == SourceKind::Archive && w.open;
            // Passes over the images reported and the one just lost: after 4 reported and a death
            // in the fifth, skip is 5. This and `rest` are worked out before Spawn, which resets
            // `w`.
            size_t skip = w.items + 1;
            w.source = -1;
            if (!Spawn(i)) {
                // Marked complete so that Flush can get past this source, though the rest of an
                // archive is not read.
                p.complete = true;
                failed_ = true;
                return;
            }
            if (rest)
                Dispatch(i, static_cast<size_t>(source), skip);
            else
                p.complete = true;
        } else if (!Spawn(i)) {
            // The worker had no source, so there is no image to report.
            failed_ = true;
        }
    }

    // Writes finished sources from the first unwritten one on and stops at the first that is not
    // complete; a later one waits even if it is done.
    void Flush()
    {
        while (written_ < sources_.size()) {
            auto it = pending_.find(written_);
            if (it == pending_.end() || !it->second.complete)
                return;
            auto &items = it->second.items;
            // Members arrive in the archive's order but are written by path. Being stable, the
            // sort keeps two reports under one path in order of arrival.
            std::stable_sort(items.begin(), items.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            progress_.Clear();
            for (const auto &[image, r] : items) {
                failed_ = failed_ || r.failed;
                sink_(image, r);
            }
            pending_.erase(it);
            written_++;
        }
    }

    // Closing the job pipe ends an idle worker; with a non-zero status the workers are killed, so
    // one busy with an image does not hold up the exit. The waits leave no zombies.
    int Stop(int status)
    {
        for (Worker &w : workers_) {
            if (w.pid <= 0)
                continue;
            close(w.jobs);
            close(w.results);
            if (status != 0)
                kill(w.pid, SIGKILL);
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            w.pid = -1;
        }
        if (status != 0)
            progress_.Clear();
        return status;
    }

    const Invocation &in_;
    const std::vector<ImageSource> &sources_;
    const ImageWork &work_;
    const ResultSink &sink_;
    Progress progress_;
    std::vector<Worker> workers_;
    // By index into sources_. An entry appears with a source's first record or failure and goes
    // once it is written.
    std::map<size_t, Pending> pending_;
    // These count sources, while done_ and total_ count images. written_ does not pass next_.
    size_t next_ = 0, written_ = 0;
    size_t done_ = 0, total_;
    bool failed_ = false;
};

} // namespace

std::vector<ImageSource> FindImages(const std::vector<std::string> &paths,
                                    const std::function<void(const std::string &, const std::string &)> &problem)
{
    Walker walker{problem, {}};
    for (const std::string &path : paths) {
        std::string archive, member;
        if (SplitMember(path, &archive, &member)) {
            // A member named outright counts as one image, and its archive is not looked at here.
            walker.found.push_back({path, SourceKind::Image});
            continue;
        }
        size_t slash = path.find_last_of('/');
        walker.Entry(path, slash == std::string::npos ? path : path.substr(slash + 1), true);
    }
    // A path given twice stays in the list twice.
    std::stable_sort(walker.found.begin(), walker.found.end(),
                     [](const ImageSource &a, const ImageSource &b) { return SortKey(a) < SortKey(b); });
    // A member of a local object is not moved by a plain return; it would be copied.
    return std::move(walker.found);
}

int RunCollection(const Invocation &in, const std::vector<ImageSource> &sources, const ImageWork &work,
                  const ResultSink &sink)
{
    struct sigaction action = {}, oldInt, oldTerm;
    // No SA_RESTART is set, so a blocking call may return with EINTR; the loops around read and
    // waitpid try again.
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    int status = Pool(in, sources, work, sink).Run();
    // The caller's handlers come back once Run has stopped the workers.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return status;
}

ImageResult Captured(const std::function<int()> &run)
{
    // Made at the first call and kept for later ones, which is why both are emptied after use.
    static int out = memfd_create("tarnex-out", MFD_CLOEXEC), err = memfd_create("tarnex-err", MFD_CLOEXEC);
    // Text buffered before the call belongs to the real output and must leave before the
    // descriptors change.
    std::fflush(nullptr);
    int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    ImageResult r;
    r.failed = run() != 0;
    // Must come before the descriptors are put back, or the end of the captured text would go to
    // the real output.
    std::fflush(nullptr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    for (auto [fd, text] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
        // The duplicated descriptor shares its offset with `fd`, so the current position is the
        // number of bytes written.
        off_t size = lseek(fd, 0, SEEK_CUR);
        text->resize(static_cast<size_t>(size > 0 ? size : 0));
        // pread leaves the offset alone. A short read gives an empty text instead of part of one.
        if (size > 0 && pread(fd, text->data(), text->size(), 0) != size)
            text->clear();
        ftruncate(fd, 0);
        // Truncating does not move the offset; without this, the next capture would begin with a
        // run of zero bytes.
        lseek(fd, 0, SEEK_SET);
    }
    return r;
}

// Counts the affinity mask, not the machine's processors, and gives at least 1, even if the mask
// cannot be read.
unsigned Processors()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

} // namespace tarnex
