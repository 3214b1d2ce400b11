/*
 * Answers requests for the page and the JSON API, either from page files held in memory or by
 * running the command line tool on an image file. The handler made at the end calls Serve, which
 * picks a route from the path's segments and the method. Listing and detail go through Report,
 * which runs the tool on a private copy of the image and keeps recent results in a cache under a
 * mutex. Changes, block maps and downloads run the tool on the image file itself. The page's files
 * must be loaded before the handler is handed out, since they are read without a lock afterwards.
 */
#include "api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dos/dos.h>

#include "dos_errors.h"
#include "exit_status.h"
#include "image_file.h"
#include "image_lock.h"
#include "json.h"
#include "worker.h"

namespace tarnex {

namespace {

// Debian's fonts-unifont: the glyphs of the C64's character set, PETSCII
// graphics among them (those beyond the first plane in the second file).
constexpr char kFontDir[] = "/usr/share/fonts/opentype/unifont";
// Served at the top level under these same names, beside the page's files.
const char *const kFontFiles[] = {"unifont.otf", "unifont_upper.otf"};

// The page's files by the path they are served at; nothing else is.
struct PageFile {
    const char *path;
    const char *file;
    const char *type;
};
// A request for "/" arrives as one empty segment, so the empty path is the start page.
const PageFile kPageFiles[] = {
    {"", "index.html", "text/html; charset=utf-8"},
    {"page.css", "page.css", "text/css; charset=utf-8"},
    {"page.js", "page.js", "text/javascript; charset=utf-8"},
};

// The usage and client name errors are tested first, as a range: the codes between the two
// CLIENT_NAME ends must all stay faults of the request. A code without a case of its own, such as
// one the tool never set, becomes 500.
int HttpStatus(const ToolRun &run)
{
    if (run.status == kExitUsage || (run.code >= CLIENT_NAME_NOT_UTF8 && run.code <= CLIENT_NAME_INVALID) ||
        run.code == ERROR_INVALID_COMPONENT_NAME)
        return 400;
    switch (run.code) {
    case ERROR_DISK_WRITE_PROTECTED: return 403;
    case ERROR_OBJECT_NOT_FOUND: return 404;
    case ERROR_OBJECT_IN_USE:
    case ERROR_OBJECT_EXISTS:
    case ERROR_DELETE_PROTECTED:
    case ERROR_WRITE_PROTECTED: return 409;
    case ERROR_DISK_FULL: return 507;
    default: return 500;
    }
}

Response Failed(const ToolRun &run)
{
    return ErrorResponse(HttpStatus(run), run.error);
}

// The text must be JSON already; status and type stay at the defaults of Response.
Response Json(const std::string &text)
{
    Response r;
    r.body = text;
    return r;
}

// An empty file counts as read, so callers that need content test for it themselves. After a read
// error the text may hold the part that came before it.
bool ReadWholeFile(const std::string &path, std::string *text)
{
    text->clear();
    // The "e" closes the file on exec, so that a tool started meanwhile by another thread does not
    // inherit it.
    FILE *in = std::fopen(path.c_str(), "rbe");
    if (in == nullptr)
        return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text->append(buffer, got);
    bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// What the tool says of one disk, from runs on one copy of it.
struct DiskReport {
    std::vector<UBYTE> bytes; // the copy
    // True when the server is read-only or the image lock did not allow writing; catalog is then
    // told --read-only.
    bool writeProtected = false;
    std::string object;  // catalog --json's object of the disk
    std::string error;   // why there is none
    std::string listing; // ls: the "$" listing as the 1541 shows it
};

// Where the JSON array that begins at `at` ends, and how many objects it holds.
size_t ArrayEnd(const std::string &text, size_t at, size_t *objects)
{
    // Depth 1 is the array itself, so an object that opens at depth 2 is one of its elements and
    // deeper ones are not counted: [{"a": [{}]}, {}] holds 2. Brackets inside strings are passed
    // over.
    int depth = 0;
    bool quoted = false;
    *objects = 0;
    for (size_t i = at; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // The character after a backslash is skipped, so that an escaped quote does not end
            // the string.
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth == 2 && c == '{')
                (*objects)++;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            // One past the closing bracket, so that the end minus the start is the array's length.
            return i + 1;
        }
    }
    // The text ended before the array closed; Summary then leaves the array as it is.
    return std::string::npos;
}

// Why an image could not be read: the answer's status and text.
struct Refusal {
    int status = 500;
    std::string text;
};

// A copy of the image file as it is at one moment, read under the image
// lock: the runs for one answer then all see the same disk, whatever
// commands change it meanwhile.
class Snapshot {
public:
    // Removes the file first and then the folders from the innermost outwards, because rmdir takes
    // only empty ones. For "a/b/c.d64" that is the file, "a/b", "a" and last the scratch folder.
    // An empty folder_ means that Take stopped before it made anything; results are ignored, so a
    // half made copy is cleared the same way.
    ~Snapshot()
    {
        if (!folder_.empty()) {
            unlink((folder_ + "/" + relative_).c_str());
            for (std::string rest = relative_; rest.find('/') != std::string::npos;) {
                rest.erase(rest.rfind('/'));
                rmdir((folder_ + "/" + rest).c_str());
            }
            rmdir(folder_.c_str());
        }
    }

    // False with the answer to give when the image cannot be read.
    bool Take(const ServedImage &image, const ApiOptions &options, Refusal *refusal)
    {
        double wait = kDefaultLockWait;
        ParseWaitSeconds(options.wait, &wait);
        ImageLockRequest request;
        request.waitSeconds = wait;
        std::string error;
        int code = 0;
        {
            // The lock object lives only in this block: the bytes are in memory when it ends, and
            // writing the copy does not need the lock.
            auto lock = ImageLock::Take(image.folder + "/" + image.relative, request, &error, &code);
            // A lock held elsewhere (EBUSY) answers 409 and a missing image 404; any other failure
            // is 500.
            if (!lock || !ReadImageFile(*lock, &bytes, &error)) {
                *refusal = {code == EBUSY ? 409 : code == ENOENT ? 404 : 500, image.relative + ": " + error};
                return false;
            }
            writeProtected = options.readOnly || !lock->writable();
        }
        // Shared by all snapshots of the process and atomic, as requests run on several threads:
        // no two snapshots get the same folder name.
        static std::atomic<unsigned long> taken{0};
        folder_ = options.scratch + "/" + std::to_string(++taken);
        // The copy keeps the image's relative path below its folder, so that the tool is given the
        // same name for it as for the image itself.
        relative_ = image.relative;
        bool made = mkdir(folder_.c_str(), 0700) == 0;
        // mkdir makes one level at a time, so the path is cut at each slash in turn: "a/b/c.d64"
        // makes "a", then "a/b". The first failure ends the loop.
        for (size_t slash = relative_.find('/'); made && slash != std::string::npos; slash = relative_.find('/', slash + 1))
            made = mkdir((folder_ + "/" + relative_.substr(0, slash)).c_str(), 0700) == 0;
        // O_EXCL makes the open fail rather than write into a file that is already there.
        int fd = made ? open((folder_ + "/" + relative_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        bool written = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
        if (fd >= 0)
            close(fd);
        if (!written) {
            *refusal = {500, std::string("cannot copy the image for reading: ") + std::strerror(errno)};
            return false;
        }
        return true;
    }

    const std::string &folder() const { return folder_; }
    const std::string &relative() const { return relative_; }

    std::vector<UBYTE> bytes;
    bool writeProtected = false;

private:
    std::string folder_, relative_;
};

class Api {
public:
    Api(const Catalogue &catalogue, const ApiOptions &options) : catalogue_(catalogue), options_(options) {}

    // A page file that is missing or empty stops the start, while a missing font only prints a
    // warning. Both end up in page_ under the path they are served at.
    bool LoadPage(std::string *error)
    {
        for (const PageFile &f : kPageFiles) {
            Response r;
            r.type = f.type;
            if (!ReadWholeFile(options_.pageDir + "/" + f.file, &r.body) || r.body.empty()) {
                *error = options_.pageDir + "/" + f.file + ": the page's file cannot be read";
                return false;
            }
            // Scripts, styles and fonts load from this server only, images also from data: URLs,
            // and no other page may frame this one.
            r.headers.emplace_back("Content-Security-Policy",
                                   "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
            page_.emplace(f.path, std::move(r));
        }
        for (const char *name : kFontFiles) {
            Response font;
            font.type = "font/otf";
            if (ReadWholeFile(std::string(kFontDir) + "/" + name, &font.body) && !font.body.empty())
                page_.emplace(name, std::move(font));
            else
                std::fprintf(stderr, "tarnex: serve: %s/%s is missing (Debian's fonts-unifont): the directory "
                                     "shows in the browser's own font\n", kFontDir, name);
        }
        return true;
    }

    // The order of the tests carries meaning: page files first, then the list, then creation, and
    // only then the lookup of the image, so that the routes below it can rely on an image that was
    // found. A path that fits no route answers 404, a known one with the wrong method 405.
    Response Serve(const Request &r)
    {
        const std::vector<std::string> &s = r.segments;
        // HEAD takes the same way as GET, with the body built in full; the HTTP library leaves it
        // out when sending.
        bool read = r.method == "GET" || r.method == "HEAD";
        if (s.size() == 1 && read) {
            auto f = page_.find(s[0]);
            if (f != page_.end())
                return f->second;
        }
        if (s.size() < 2 || s[0] != "api" || s[1] != "images")
            return ErrorResponse(404, "no such page");
        if (s.size() == 2 && read)
            return List();
        if (s.size() < 3)
            return NotAllowed();
        const std::string &id = s[2];
        // Comes before the lookup, which would answer 404 for an image that does not exist yet.
        if (s.size() == 3 && r.method == "PUT")
            return NewImage(id, Arg(r, "label"));
        ServedImage image;
        if (!catalogue_.Find(id, &image))
            return ErrorResponse(404, id + ": no such image file");
        if (s.size() == 3 && read)
            return Detail(image);
        // The "--" ends the options, so that a name or label that begins with "-" is not taken for
        // one. The other runs of the tool do the same.
        if (s.size() == 3 && r.method == "POST" && r.query.count("relabel"))
            return Change(image, {"relabel", "--", image.relative, Arg(r, "relabel")});
        if (s.size() == 4 && s[3] == "bam" && read) {
            ToolRun run = RunTool(image.folder, {"bam", "--json", "--wait=" + options_.wait, "--", image.relative});
            return run.status == 0 ? Json(run.output) : Failed(run);
        }
        // With three segments the path was right and the method wrong. Anything else that is not a
        // file's path has no route.
        if (s.size() != 5 || s[3] != "files")
            return s.size() == 3 ? NotAllowed() : ErrorResponse(404, "no such page");
        const std::string &name = s[4];
        // Download passes the name to the tool without a test of its own, so it must be refused
        // here, before the methods part.
        if (std::string refusal = Unpassable(name); !refusal.empty())
            return ErrorResponse(400, refusal);
        if (read)
            return Download(image, name);
        if (r.method == "DELETE")
            return Change(image, {"rm", "--", image.relative, name});
        if (r.method == "POST" && r.query.count("rename"))
            return Change(image, {"mv", "--", image.relative, name, Arg(r, "rename")});
        if (r.method == "POST" && r.query.count("lock")) {
            std::string lock = Arg(r, "lock");
            // Other words are refused rather than read as false, which would unlock the file.
            if (lock != "true" && lock != "false")
                return ErrorResponse(400, "\"" + lock + "\": lock takes true or false");
            return Change(image, {lock == "true" ? "lock" : "unlock", "--", image.relative, name});
        }
        // The request's body goes to the tool as its input, which the file operand "-" stands for.
        // The name is joined to --as=, so a leading "-" in it does no harm, and the type is passed
        // only when the request gives one.
        if (r.method == "PUT") {
            std::vector<std::string> words{"put", "--as=" + name};
            if (r.query.count("type"))
                words.push_back("--type=" + Arg(r, "type"));
            words.insert(words.end(), {"--", image.relative, "-"});
            return Change(image, words, r.body);
        }
        return NotAllowed();
    }

private:
    static Response NotAllowed() { return ErrorResponse(405, "the route does not take this method"); }

    // An absent key and an empty value both give "", so the routes that must tell them apart test
    // count first. A new image without a label is thus formatted with an empty one.
    static std::string Arg(const Request &r, const char *key)
    {
        auto it = r.query.find(key);
        return it == r.query.end() ? "" : it->second;
    }

    // A name with a NUL cannot be passed on to the tool whole.
    static std::string Unpassable(const std::string &name)
    {
        // The words reach the tool as C strings, which end at the first NUL: "A%00B" in a path
        // would arrive as "A" and could name another file.
        if (name.find('\0') == std::string::npos)
            return "";
        return std::string("the name holds a NUL: ") + ErrorMessage(CLIENT_NAME_NOT_STORABLE);
    }

    // A change: the tool's own command on the image file, which takes the
    // image lock, changes a copy in memory and commits it atomically; when
    // it answers, the image file holds the change.
    Response Change(const ServedImage &image, std::vector<std::string> words, const std::string &input = "")
    {
        // Covers the values from the query too, such as a label or a new name, which Serve does
        // not test.
        for (const std::string &w : words)
            if (std::string refusal = Unpassable(w); !refusal.empty())
                return ErrorResponse(400, refusal);
        // Must come before the run, as it adds the lock wait and the read-only option.
        Options(&words);
        ToolRun run = RunTool(image.folder, words, input);
        if (run.status != 0)
            return Failed(run);
        return Json("{\"id\": " + JsonString(image.id) + "}\n");
    }

    // The catalogue decides whether the id may become an image and where it lies; a refusal is the
    // request's fault, hence 400.
    Response NewImage(const std::string &id, const std::string &label)
    {
        ServedImage image;
        std::string error;
        if (!catalogue_.PlaceNew(id, &image, &error))
            return ErrorResponse(400, error);
        return Change(image, {"format", "--", image.relative, label});
    }

    // The options every run of a change takes from the server's.
    void Options(std::vector<std::string> *words) const
    {
        std::vector<std::string> options{"--wait=" + options_.wait};
        if (options_.readOnly)
            options.push_back("--read-only");
        // Inserted after the command's word and so before the "--", behind which they would be
        // taken for names: rm -- d.d64 X becomes rm --wait=5 -- d.d64 X. The list must therefore
        // hold at least the command.
        words->insert(words->begin() + 1, options.begin(), options.end());
    }

    // Runs on the image file itself, without a snapshot, since one run gives the whole answer. The
    // file is held in memory until it is sent.
    Response Download(const ServedImage &image, const std::string &name)
    {
        ToolRun run = RunTool(image.folder, {"cat", "--wait=" + options_.wait, "--", image.relative, name});
        if (run.status != 0)
            return Failed(run);
        Response r;
        r.type = "application/octet-stream";
        r.body = std::move(run.output);
        std::string encoded;
        for (unsigned char c : name) {
            // Room for "%", two hex digits and the closing NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            // Letters, digits and -._~ stay, other bytes become %XX: "A B" gives "A%20B". strchr
            // would also find the NUL at the end of its list, but Serve has refused names that
            // hold one.
            encoded += std::isalnum(c) || std::strchr("-._~", c) ? std::string(1, static_cast<char>(c)) : hex;
        }
        r.headers.emplace_back("Content-Disposition", "attachment; filename*=UTF-8''" + encoded);
        return r;
    }

    // What the tool says of the image now: from the cache when the image
    // holds the same bytes as when it was last asked.
    bool Report(const ServedImage &image, DiskReport *report, Refusal *refusal)
    {
        Snapshot snapshot;
        if (!snapshot.Take(image, options_, refusal))
            return false;
        {
            // Held for the search alone and taken again to store, never during the tool's runs, so
            // that a slow disk does not hold up other requests. Two requests for one disk may
            // therefore both run the tool and both store a report.
            std::lock_guard<std::mutex> guard(cacheLock_);
            for (const DiskReport &cached : cache_)
                if (cached.writeProtected == snapshot.writeProtected && cached.bytes == snapshot.bytes) {
                    *report = cached;
                    return true;
                }
        }
        const std::string &folder = snapshot.folder(), &relative = snapshot.relative();
        std::vector<std::string> catalog{"catalog", "--json", "--jobs=1", "--quiet"};
        // The copy is writable whatever the image was, so the protection has to be told to the
        // tool.
        if (snapshot.writeProtected)
            catalog.push_back("--read-only");
        catalog.insert(catalog.end(), {"--", relative});
        ToolRun run = RunTool(folder, catalog);
        // An image it cannot describe has an object too, with its "error".
        bool described = (run.status == 0 || run.status == 1) && run.output.rfind("{", 0) == 0;
        (described ? report->object : report->error) = described ? Trimmed(run.output) : run.error;
        // PETSCII graphics as their Unicode characters, which the page's font has.
        run = RunTool(folder, {"ls", "--color=never", "--unicode", "--", relative});
        // A listing that fails leaves the text empty; the report still counts as made.
        report->listing = run.status == 0 ? run.output : "";
        report->bytes = std::move(snapshot.bytes);
        report->writeProtected = snapshot.writeProtected;
        std::lock_guard<std::mutex> guard(cacheLock_);
        // Drops the oldest entry before adding one, so the list never holds more than kCached. A
        // hit does not move its entry, so age since storing decides, not use. Each entry keeps a
        // full copy of the image's bytes.
        if (cache_.size() >= kCached)
            cache_.pop_back();
        cache_.push_front(*report);
        return true;
    }

    // The image's object: catalog's, with "id" for its "image" (the same
    // text: the tool was given the id); the files' count in place of their
    // objects, or with `files` the listing too.
    static std::string Summary(const ServedImage &image, const DiskReport &report, bool files)
    {
        std::string head = "{\"image\": " + JsonString(image.relative);
        // The comparison comes first because the object is empty when catalog failed, and back()
        // needs at least one character.
        if (report.object.rfind(head, 0) != 0 || report.object.back() != '}')
            return "{\"id\": " + JsonString(image.id) + ", \"error\": " +
                   JsonString(report.error.empty() ? "the tool described the disk in a form not known" : report.error) +
                   "}";
        std::string out = "{\"id\": " + JsonString(image.id) + report.object.substr(head.size());
        // The closing brace is taken off so that the listing can be appended, and put back at the
        // return.
        out.pop_back();
        const std::string key = "\"files\": [";
        // Text inside a JSON string cannot match, since its quotes would be escaped.
        size_t at = out.find(key);
        if (!files && at != std::string::npos) {
            size_t count;
            size_t end = ArrayEnd(out, at + key.size() - 1, &count);
            // From the opening bracket to the end of the array: "files": [{...}, {...}] becomes
            // "files": 2.
            if (end != std::string::npos)
                out.replace(at + key.size() - 1, end - (at + key.size() - 1), std::to_string(count));
        }
        if (files)
            out += ", \"listing\": " + JsonString(report.listing);
        return out + "}";
    }

    // Images are reported one after another. One that cannot be read becomes an entry with its
    // error, so that it does not take the others' place in the list.
    Response List()
    {
        std::string out = "[";
        for (const ServedImage &image : catalogue_.Images()) {
            DiskReport report;
            Refusal refusal;
            // Longer than the opening bracket means that an entry is there already, which needs a
            // comma after it.
            out += out.size() > 1 ? ",\n " : "";
            if (Report(image, &report, &refusal))
                out += Summary(image, report, false);
            else
                out += "{\"id\": " + JsonString(image.id) + ", \"error\": " + JsonString(refusal.text) + "}";
        }
        return Json(out + "]\n");
    }

    // An image that cannot be read gives an error status here, whereas a disk the tool failed to
    // describe still gives an object that carries the error.
    Response Detail(const ServedImage &image)
    {
        DiskReport report;
        Refusal refusal;
        if (!Report(image, &report, &refusal))
            return ErrorResponse(refusal.status, refusal.text);
        return Json(Summary(image, report, true) + "\n");
    }

    static constexpr size_t kCached = 32;

    // Held by reference: the catalogue must outlive every copy of the handler.
    const Catalogue &catalogue_;
    ApiOptions options_;
    std::map<std::string, Response> page_;
    // Guards cache_ only; the other members do not change once the handler is in use.
    std::mutex cacheLock_;
    std::list<DiskReport> cache_; // the latest first
};

} // namespace

bool StartApi(const Catalogue &catalogue, const ApiOptions &options, Handler *handler, std::string *error)
{
    // Shared, because the handler may be copied: all copies then use one Api and one cache, which
    // live as long as the last of them. When loading fails, the caller's handler stays untouched.
    auto api = std::make_shared<Api>(catalogue, options);
    if (!api->LoadPage(error))
        return false;
    *handler = [api](const Request &r) { return api->Serve(r); };
    return true;
}

} // namespace tarnex
