// Commands over collections of disk images: find, catalog and dupes, and
// the reading commands given several images. Each image is read through
// the handler in a worker (collection.h).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>

#include "collection.h"
#include "disk_summary.h"
#include "dos_errors.h"
#include "json.h"
#include "name_pattern.h"
#include "session.h"

namespace tarnex {

namespace {

// The paths that could not be walked, said on standard error.
struct WalkProblems {
    const Invocation &in;
    // Stays set once one path has failed, so that Collect can lower the exit status after the
    // images have run.
    bool any = false;
    void operator()(const std::string &path, const std::string &why)
    {
        Fail(in, path + ": " + why);
        any = true;
    }
};

// Finds the images under `paths`, runs `work` on them and hands the results to `sink`. A path that
// cannot be walked does not stop the others: it is reported, the images that were found still run,
// and the problem shows up again only in the exit status.
int Collect(const Invocation &in, const std::vector<std::string> &paths, const ImageWork &work,
            const ResultSink &sink)
{
    WalkProblems problems{in};
    // Passed by reference because a copy of the functor would set its own `any`, and the test
    // below would still read false.
    std::vector<ImageSource> sources = FindImages(paths, std::ref(problems));
    int status = RunCollection(in, sources, work, sink);
    // Only a status of kExitOk is lowered to kExitFailed; a status that already tells of a failure
    // is kept as it is.
    return status == kExitOk && problems.any ? kExitFailed : status;
}

// The invocation for one image of many.
Invocation OneOfSeveral(const Invocation &in, const std::string &image)
{
    Invocation one = in;
    one.operands = {image};
    // Makes dir and info put the image's path into their JSON, since one object among many must
    // say which disk it is about.
    one.several = true;
    return one;
}

// The message of a failure as standard error has it: "tarnex: COMMAND: ".
std::string FailureLine(const Invocation &in, const std::string &message)
{
    return "tarnex: " + in.command + ": " + message + "\n";
}

// The command's messages about one of several images, each naming it.
std::string Named(const Invocation &in, const std::string &image, const std::string &err)
{
    const std::string head = "tarnex: " + in.command + ": ";
    std::string named;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        // The end includes the newline, so lines are joined again unchanged; a last line without
        // one runs to the end of the text.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // Only lines that open with the command's head are changed, and only when the image does
        // not follow already. For a.d64, "tarnex: dir: no disk" becomes "tarnex: dir: a.d64: no
        // disk", while "tarnex: dir: a.d64: no disk" stays. Other lines pass through untouched.
        if (line.compare(0, head.size(), head) == 0 && line.compare(head.size(), image.size() + 2, image + ": ") != 0)
            line.insert(head.size(), image + ": ");
        named += line;
        at = end;
    }
    return named;
}

// A failed image's result: `message` on standard error, nothing else.
ImageResult Failed(const Invocation &in, const std::string &message)
{
    ImageResult r;
    r.err = FailureLine(in, message);
    r.failed = true;
    return r;
}

// For a reason that does not name the image yet. The errors of ListImage are passed to Failed
// directly, as they would otherwise name it twice.
ImageResult ImageFailure(const Invocation &in, const std::string &image, const std::string &why)
{
    return Failed(in, image + ": " + why);
}

// A disk's files as dir lists them, with their SHA-256 when asked; the
// damaged entries apart. False, with why, when the disk cannot be listed.
bool ListImage(const Invocation &in, const std::string &image, bool hash, const std::string &pattern,
               std::vector<FileSummary> *files, std::vector<StoredFile> *damaged, std::string *error)
{
    Invocation one = OneOfSeveral(in, image);
    std::unique_ptr<Session> s = Session::OpenPath(one, image, Session::ReadsWhole, true, error);
    if (!s)
        return false;
    StoredDisk disk;
    if (LONG code = s->ReadStored(&disk)) {
        *error = image + ": " + ErrorMessage(code);
        return false;
    }
    std::vector<Entry> entries;
    std::vector<StoredFile> stored;
    // From here entries[i] and (*files)[i] describe the same file, and the loop below relies on
    // it.
    if (!ListDisk(s->drive(), disk, false, &entries, damaged, &stored, error) ||
        !DescribeFiles(entries, stored, files, error)) {
        *error = image + ": " + *error;
        return false;
    }
    // Matches are gathered apart because dropping items from *files during the loop would break
    // its pairing with `entries` by index.
    std::vector<FileSummary> kept;
    for (size_t i = 0; i < entries.size(); i++) {
        if (!MatchesPattern(pattern, entries[i].name))
            continue;
        FileSummary f = (*files)[i];
        // Hashing reads the whole file, so it is done only after the pattern has matched. One file
        // that cannot be read fails the image as a whole: the caller gets false and no partial
        // list.
        if (hash) {
            std::vector<UBYTE> data;
            if (LONG code = FileBytes(s->drive(), stored, entries[i], &data)) {
                *error = image + ": " + Quoted(entries[i].name) + ": " + ErrorMessage(code);
                return false;
            }
            f.sha256 = Sha256Hex(data.data(), data.size());
        }
        kept.push_back(std::move(f));
    }
    *files = std::move(kept);
    return true;
}

// One failure line for each damaged entry the pattern selects. A nameless entry has nothing to
// match against, so it is reported whatever the pattern is. An empty result means no such entry,
// which the callers use as their test for success.
std::string DamagedLines(const Invocation &in, const std::string &image, const std::vector<StoredFile> &damaged,
                         const std::string &pattern)
{
    std::string err;
    for (const StoredFile &f : damaged)
        if (f.nameless || MatchesPattern(pattern, f.name))
            err += FailureLine(in, image + ": " + f.Who() + ": cannot be read: " + f.Reason());
    return err;
}

} // namespace

// The first operand is the pattern and the rest are paths, so at least one operand must be
// present. Each worker turns its image into finished text, and the sink only prints it.
int CommandFind(const Invocation &in)
{
    const std::string &pattern = in.operands[0];
    std::vector<std::string> paths(in.operands.begin() + 1, in.operands.end());
    ImageWork work = [&](const std::string &image, const std::string &error) {
        if (!error.empty())
            return ImageFailure(in, image, error);
        std::vector<FileSummary> files;
        std::vector<StoredFile> damaged;
        std::string why;
        if (!ListImage(in, image, in.hash, pattern, &files, &damaged, &why))
            return Failed(in, why);
        ImageResult r;
        for (const FileSummary &f : files) {
            if (in.json) {
                std::string object = FileJson(f);
                // The object's opening brace is cut off and a new one with the image as first key
                // put before it, so that each file becomes one line of JSON that stands by itself.
                r.out += "{\"image\": " + JsonString(image) + ", " + object.substr(1) + "\n";
            } else {
                r.out += image + ": " + f.name + "  " + f.type + "  " + std::to_string(f.blocks) +
                         (f.sha256.empty() ? "" : "  " + f.sha256) + "\n";
            }
        }
        r.err = DamagedLines(in, image, damaged, pattern);
        // Damaged entries make the image count as failed, but the files found on it are still in
        // `out` and are printed.
        r.failed = !r.err.empty();
        return r;
    };
    return Collect(in, paths, work, [&](const std::string &, const ImageResult &r) {
        Output(in, r.out);
        std::fputs(r.err.c_str(), stderr);
    });
}

namespace {

// One line for one disk, with or without files. The first file follows a colon and later ones a
// comma: "2 files: A, B" in outline, "1 file: A" for one, and plain "0 files" for none.
std::string CatalogLine(const std::string &image, const DiskSummary &s)
{
    // A disk with an error gets no name, counts or files, but the result of the check is added
    // when there is one.
    if (!s.error.empty())
        return image + ": error: " + s.error + (s.check.empty() ? "" : "; check: " + s.check) + "\n";
    std::string line = image + ": " + Quoted(s.name) + " " + s.diskId + ", " + std::to_string(s.tracks) +
                       " tracks, " + std::to_string(s.free) + " blocks free, " + s.check + ", " +
                       std::to_string(s.files.size()) + (s.files.size() == 1 ? " file" : " files");
    for (size_t i = 0; i < s.files.size(); i++) {
        const FileSummary &f = s.files[i];
        line += (i ? ", " : ": ") + Quoted(f.name) + " " + f.type + " " + std::to_string(f.blocks) +
                (f.sha256.empty() ? "" : " " + f.sha256);
    }
    return line + "\n";
}

} // namespace

// Every image handled gets an entry on standard output, failed ones too: the reason travels in
// summary.error and becomes part of the line or the JSON object. `err` therefore stays empty here,
// and the sink prints `out` alone.
int CommandCatalog(const Invocation &in)
{
    ImageWork work = [&](const std::string &image, const std::string &error) {
        DiskSummary summary;
        Invocation one = OneOfSeveral(in, image);
        if (!error.empty()) {
            summary.error = error;
        } else if (auto s = Session::OpenPath(one, image, Session::ReadsWhole, false, &summary.error)) {
            SummarizeDisk(s->drive(), s->requester(), s->softErrorsBefore(), in.hash, &summary);
        } else if (summary.error.compare(0, image.size() + 2, image + ": ") == 0) {
            // CatalogLine and SummaryJson are given the image themselves, so a message that starts
            // with it loses that part; the line would otherwise read "a.d64: error: a.d64: ...".
            summary.error.erase(0, image.size() + 2);
        }
        ImageResult r;
        r.out = in.json ? SummaryJson(image, summary) + "\n" : CatalogLine(image, summary);
        r.failed = !summary.error.empty();
        return r;
    };
    return Collect(in, in.operands, work,
                   [&](const std::string &, const ImageResult &r) { Output(in, r.out); });
}

// Finds files with equal SHA-256 on different images. The workers send their files as text records
// in `out`, which is not shown to the user; the sink parses them back and groups them by hash, and
// the groups are printed after the last image is done.
int CommandDupes(const Invocation &in)
{
    // Every file with bytes: its hash, size, disk and name. Empty files are
    // all alike and are left out.
    ImageWork work = [&](const std::string &image, const std::string &error) {
        if (!error.empty())
            return ImageFailure(in, image, error);
        std::vector<FileSummary> files;
        std::vector<StoredFile> damaged;
        std::string why;
        ImageResult r;
        if (!ListImage(in, image, true, "*", &files, &damaged, &why))
            return Failed(in, why);
        for (const FileSummary &f : files) {
            if (f.bytes == 0)
                continue;
            r.out += f.sha256 + " " + std::to_string(f.bytes) + " ";
            // The name goes last with its length in bytes before it, so it may hold spaces, colons
            // or newlines, and the next record can follow without a separator. The sink below must
            // be changed together with this format.
            r.out += std::to_string(f.name.size()) + ":" + f.name;
        }
        r.err = DamagedLines(in, image, damaged, "*");
        r.failed = !r.err.empty();
        return r;
    };
    struct Copy {
        // An index into `images`, not a path.
        size_t image;
        std::string name;
    };
    struct Group {
        ULONG bytes = 0;
        std::vector<Copy> copies;
        // The distinct images among the copies. Two equal files on one disk leave a single element
        // here, and such a group is not printed.
        std::set<size_t> images;
        // The running number of the group's first file over all images, used to sort the output.
        size_t first = 0;
    };
    std::vector<std::string> images;
    std::map<std::string, Group> groups;
    size_t seen = 0;
    ResultSink sink = [&](const std::string &image, const ImageResult &r) {
        std::fputs(r.err.c_str(), stderr);
        // An image without records is not added to `images`, but its messages have already been
        // printed.
        if (r.out.empty())
            return;
        images.push_back(image);
        for (size_t at = 0; at < r.out.size();) {
            // With H for the hash, "H 10 3:A B" gives space 1, second 4 and colon 6, hence size
            // 10, length 3 and name "A B"; the next record starts at 7 + 3 = 10.
            size_t space = r.out.find(' ', at), second = r.out.find(' ', space + 1),
                   colon = r.out.find(':', second + 1);
            std::string hash = r.out.substr(at, space - at);
            Group &g = groups[hash];
            if (g.copies.empty())
                g.first = seen;
            seen++;
            g.bytes = static_cast<ULONG>(std::stoul(r.out.substr(space + 1, second - space - 1)));
            size_t length = std::stoul(r.out.substr(second + 1, colon - second - 1));
            g.copies.push_back({images.size() - 1, r.out.substr(colon + 1, length)});
            g.images.insert(images.size() - 1);
            at = colon + 1 + length;
        }
    };
    int status = Collect(in, in.operands, work, sink);
    // Images that failed do not hold back the duplicates found on the others; any other status
    // ends the command without a list.
    if (status != kExitOk && status != kExitFailed)
        return status;
    // In the order of each group's first file.
    std::vector<std::pair<size_t, const std::pair<const std::string, Group> *>> order;
    // The map is ordered by hash, so the groups are sorted anew through pointers. These stay valid
    // because `groups` is not changed any more.
    for (const auto &entry : groups)
        if (entry.second.images.size() > 1)
            order.emplace_back(entry.second.first, &entry);
    // No two groups share a first file, so the numbers differ and the pointers never decide the
    // order.
    std::sort(order.begin(), order.end());
    std::string out;
    for (const auto &[first, entry] : order) {
        const auto &[hash, g] = *entry;
        if (in.json) {
            out += "{\"sha256\": \"" + hash + "\", \"bytes\": " + std::to_string(g.bytes) + ", \"files\": [";
            for (size_t i = 0; i < g.copies.size(); i++)
                out += std::string(i ? ", " : "") + "{\"image\": " + JsonString(images[g.copies[i].image]) +
                       ", \"name\": " + JsonString(g.copies[i].name) + "}";
            out += "]}\n";
        } else {
            out += (out.empty() ? "" : "\n") + hash + "\n";
            // Once a group spans two images all its copies are listed, including several on the
            // same disk.
            for (const Copy &c : g.copies)
                out += images[c.image] + ": " + c.name + "\n";
        }
    }
    if (int printed = Output(in, out))
        return printed;
    return status;
}

// Whether the operands call for CommandSeveral: any number but one, or a single folder or archive.
// A path that names a member inside an archive is one image, and a path that stat cannot find
// gives false too.
bool WantsSeveral(const Invocation &in)
{
    if (in.operands.size() != 1)
        return true;
    std::string archive, member;
    struct stat st;
    const std::string &path = in.operands[0];
    return !SplitMember(path, &archive, &member) && stat(path.c_str(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || KindOfName(path) == SourceKind::Archive);
}

// Runs the one-image command `run` once per image with its output captured, and prints each result
// under its own heading or as JSON.
int CommandSeveral(const Invocation &in, int (*run)(const Invocation &))
{
    // The workers' output goes through pipes: the terminal is this
    // program's.
    Invocation many = in;
    many.color = ListingInColor(in) ? Color::Always : Color::Never;
    ImageWork work = [&](const std::string &image, const std::string &error) {
        if (!error.empty())
            return ImageFailure(in, image, error);
        // Copied from `many`, not `in`, so that the colour settled above reaches the command.
        Invocation one = OneOfSeveral(many, image);
        return Captured([&] { return run(one); });
    };
    bool first = true;
    ResultSink sink = [&](const std::string &image, const ImageResult &r) {
        std::string out = r.out;
        if (in.json && out.empty()) {
            // The image's line says why it has nothing else.
            std::string why = r.err.substr(0, r.err.find('\n'));
            // The head loses its newline to serve as a prefix, and it must be removed first
            // because the image comes after it: "tarnex: info: a.d64: no disk" is cut to "a.d64:
            // no disk" and then to "no disk".
            for (const std::string &prefix : {FailureLine(in, "").substr(0, FailureLine(in, "").size() - 1),
                                              image + ": "})
                if (why.compare(0, prefix.size(), prefix) == 0)
                    why.erase(0, prefix.size());
            out = "{\"image\": " + JsonString(image) + ", \"error\": " + JsonString(why) + "}\n";
        } else if (!in.json) {
            // The heading appears even when the image gave no output, with a blank line before
            // every heading but the first.
            out = (first ? "" : "\n") + std::string("==> ") + image + " <==\n" + out;
        }
        first = false;
        Output(in, out);
        std::fputs(Named(in, image, r.err).c_str(), stderr);
    };
    return Collect(in, in.operands, work, sink);
}

} // namespace tarnex
