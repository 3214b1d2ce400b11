// The commands that only read the disk: ls, dir, info, cat, get, extract.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_errors.h"
#include "host_files.h"
#include "disk_summary.h"
#include "json.h"
#include "names.h"
#include "undelete.h"
#include "session.h"

namespace tarnex {

namespace {

// Columns a UTF-8 text takes: one per character.
size_t Width(const std::string &utf8)
{
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            n++;
    return n;
}

std::string Padded(const std::string &utf8, size_t width)
{
    size_t w = Width(utf8);
    return w >= width ? utf8 : utf8 + std::string(width - w, ' ');
}

// The mounted volume, or the reason there is none.
LONG MountedVolume(Drive &drive, VolumeInfo *info)
{
    if (LONG code = drive.Info(info))
        return code;
    if (info->diskType == ID_NO_DISK_PRESENT)
        return ERROR_NO_DISK;
    if (info->diskType != ID_DOS_DISK)
        return ERROR_NOT_A_DOS_DISK;
    return 0;
}

// The number of a file "name.N" that is not in `taken` yet, compared
// without regard to case so that the folder may be on any file system.
// `taken` holds the names' keys (DiskNameKey).
std::string Unclaimed(const std::string &name, std::unordered_set<std::string> &taken)
{
    std::string chosen = name;
    for (int n = 1; taken.count(DiskNameKey(chosen)); n++)
        chosen = name + "." + std::to_string(n);
    taken.insert(DiskNameKey(chosen));
    return chosen;
}

// How much of a damaged file is missing, as far as its entry tells.
std::string Missing(const StoredFile &f)
{
    if (f.storedBlocks > f.sectors)
        return std::to_string(f.storedBlocks - f.sectors) + " of its " + std::to_string(f.storedBlocks) +
               " blocks are missing";
    return "the directory counts " + std::to_string(f.storedBlocks) + " blocks, so how much is missing is unknown";
}

// Whether an entry is one the handler takes for `name`: with `exact`, one
// of exactly that name, which it looks for first; else one alike but for
// case, which it takes only when no entry has the name exactly.
bool Matches(const StoredFile &f, const std::string &name, bool exact)
{
    return !f.nameless && (exact ? f.name == name : SameDiskName(f.name, name));
}

// Whether a damaged entry that the lookup of `name` meets comes before the
// file it finds: the handler may open that one by the name, so the file is
// read as stored.
bool HiddenByDamaged(const std::vector<StoredFile> &files, const StoredFile &file, const std::string &name)
{
    bool exact = file.name == name;
    return std::any_of(files.begin(), files.end(), [&](const StoredFile &f) {
        return f.slot < file.slot && f.Damaged() && Matches(f, name, exact);
    });
}

// The handler's listing and the entries of the stored directory that it
// left out or could only follow by ignoring a sector. The data of the
// latter is never the handler's; with `listedToo` false they are taken
// out of `entries`.
int ListAll(Session &s, const Invocation &in, bool listedToo, std::vector<Entry> *entries,
            std::vector<StoredFile> *damaged, std::vector<StoredFile> *files = nullptr, bool delEntries = false)
{
    StoredDisk disk;
    if (LONG code = s.ReadStored(&disk))
        return FailCode(in, "", code);
    std::string error;
    if (!ListDisk(s.drive(), disk, listedToo, entries, damaged, files, &error, delEntries))
        return Fail(in, error);
    // The data of the damaged entries, and of the files they hide, is read
    // as stored; the handler reads every other.
    for (StoredFile &f : *damaged)
        f.data = StoredData(disk, f);
    if (files != nullptr)
        for (StoredFile &f : *files)
            if (f.Damaged() || HiddenByDamaged(*files, f, f.name))
                f.data = StoredData(disk, f);
    return kExitOk;
}

} // namespace

bool ListingInColor(const Invocation &in)
{
    // The conventions ask for none when --color leaves it open: NO_COLOR
    // set to anything but the empty string, or a dumb terminal.
    const char *noColor = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    bool refused = (noColor != nullptr && *noColor != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0);
    return in.color == Color::Always || (in.color == Color::Auto && isatty(STDOUT_FILENO) && !refused);
}

namespace {

// The handler's "$" text with the volume's name, its ID and DOS type and
// the files' names in the form names are shown in, blanks put right again
// after them: the header's name 16 columns wide, its ID 5, and each file's
// type in column 24 (for names of 16 characters; a longer one with escapes
// pushes it on). The header is taken apart by the length of the volume's
// name (`volume`, its bytes), a file's line by its ends: the name lies
// between the quote after the block count and the last quote before the
// blanks, the type and its mark.
std::string ListingText(const std::string &listing, const std::string &volume)
{
    const std::string on = "0 \x1b[7m\"", off = "\x1b[0m\n";
    std::string out;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        const std::string line = listing.substr(at, end - at);
        const bool header = at == 0;
        at = end;
        size_t nameLength = HandlerName(volume).size(), idAt = on.size() + std::max<size_t>(nameLength, 16) + 2;
        if (header && line.rfind(on, 0) == 0 && line.size() >= idAt + off.size() &&
            line.compare(line.size() - off.size(), off.size(), off) == 0) {
            std::string name = ShowName(volume);
            std::string id = ShowName(NameBytes(line.substr(idAt, line.size() - off.size() - idAt)));
            out += on + Padded(name, 16) + "\" " + Padded(id, 5) + off;
            continue;
        }
        size_t close = line.size() >= 7 ? line.find_last_not_of(' ', line.size() - 6) : std::string::npos;
        if (!header && close != std::string::npos && close > 5 && line[5] == '"' && line[close] == '"' &&
            line.back() == '\n') {
            std::string name = ShowName(NameBytes(line.substr(6, close - 6)));
            out += line.substr(0, 6) + Padded(name + "\"", 17) + " " + line.substr(line.size() - 5);
            continue;
        }
        out += Latin1ToUtf8(line);
    }
    return out;
}

// ls --deleted: each scratched entry as the listing shows a file, its
// block count as it kept it, and whether it can come back.
int ListScratched(const Invocation &in)
{
    int status;
    auto s = Session::OpenStored(in, Session::Reads, &status);
    if (!s)
        return status;
    std::string out;
    for (const ScratchedFile &f : ScratchedFiles(StoredImage(s->drive()))) {
        char blocks[16];
        std::snprintf(blocks, sizeof blocks, "%-5lu", static_cast<unsigned long>(f.storedBlocks));
        out += blocks + Padded("\"" + f.name + "\"", 18) + " " + (f.why.empty() ? "recoverable" : f.why) + "\n";
    }
    return Output(in, out);
}

} // namespace

int CommandLs(const Invocation &in)
{
    if (in.deleted)
        return ListScratched(in);
    int status;
    auto s = Session::Open(in, Session::Reads, &status);
    if (!s)
        return status;
    // A file named "$" would be read in place of the listing.
    bool hidden;
    if (LONG code = s->drive().ListingHidden(&hidden))
        return FailCode(in, "", code);
    if (hidden)
        return Fail(in, "a file named \"$\" on the disk hides the listing (dir lists the files)");
    std::vector<UBYTE> listing;
    if (LONG code = s->drive().ReadFile("$", &listing))
        return FailCode(in, "", code);
    VolumeInfo info;
    if (LONG code = s->drive().Info(&info))
        return FailCode(in, "", code);
    std::string text = ListingText(std::string(listing.begin(), listing.end()), info.petscii);
    if (!ListingInColor(in))
        text = PlainListing(text);
    return Output(in, text);
}

int CommandDir(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::ReadsWhole, &status);
    if (!s)
        return status;
    std::vector<Entry> entries;
    std::vector<StoredFile> damaged, stored;
    if (int listed = ListAll(*s, in, false, &entries, &damaged, &stored, true))
        return listed;
    std::vector<FileSummary> files;
    std::string error;
    if (!DescribeFiles(entries, stored, &files, &error))
        return Fail(in, error);
    std::string out;
    if (in.json) {
        out = in.several ? "{\"image\": " + JsonString(s->path()) + ", \"files\": [" : "[";
        for (size_t i = 0; i < files.size(); i++)
            out += (i ? (in.several ? ", " : ",\n ") : "") + FileJson(files[i]);
        out += in.several ? "]}\n" : "]\n";
    } else {
        for (const FileSummary &f : files) {
            char numbers[32];
            std::snprintf(numbers, sizeof numbers, " %7lu %4lu ", static_cast<unsigned long>(f.bytes),
                          static_cast<unsigned long>(f.blocks));
            out += Padded(f.name, 16) + numbers + f.Listed() + "\n";
        }
    }
    if (int printed = Output(in, out))
        return printed;
    for (const StoredFile &f : damaged)
        Fail(in, f.Who() + ": cannot be read: " + f.Reason());
    return damaged.empty() ? kExitOk : kExitFailed;
}

int CommandInfo(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::ReadsWhole, &status);
    if (!s)
        return status;
    VolumeInfo info;
    if (LONG code = MountedVolume(s->drive(), &info))
        return FailCode(in, "", code);
    std::vector<Entry> entries;
    DiskSummary summary;
    if (int listed = ListAll(*s, in, false, &entries, &summary.damaged))
        return listed;
    SummarizeVolume(info, s->softErrorsBefore(), &summary);
    std::string out;
    if (in.json) {
        out = "{" + (in.several ? "\"image\": " + JsonString(s->path()) + ", " : std::string()) +
              InfoJsonFields(summary, std::to_string(entries.size())) + "}\n";
    } else {
        out = "volume       " + summary.name + "\n" + "state        " + summary.state + "\n" + "used         " +
              std::to_string(summary.used) + " blocks\n" + "free         " + std::to_string(summary.free) +
              " blocks\n" + "files        " + std::to_string(entries.size()) + "\n" + "damaged      " +
              std::to_string(summary.damaged.size()) + "\n" + "soft errors  " + std::to_string(summary.softErrors) +
              "\n";
    }
    return Output(in, out);
}

// `data`, the file NAME, into the host file or folder `dest` (the current
// folder when empty).
static int Deliver(const Invocation &in, const std::string &name, const std::string &dest,
                   const std::vector<UBYTE> &data)
{
    // The folder and the file in it: the disk's name by default, or inside
    // a folder given as DEST.
    std::string folder = ".", leaf;
    struct stat st;
    if (dest.empty()) {
        leaf = SafeHostName(name);
    } else if (stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        folder = dest;
        leaf = SafeHostName(name);
    } else {
        size_t slash = dest.rfind('/');
        if (slash != std::string::npos) {
            folder = slash == 0 ? "/" : dest.substr(0, slash);
            leaf = dest.substr(slash + 1);
        } else {
            leaf = dest;
        }
        if (leaf.empty() || leaf == "." || leaf == "..")
            return Fail(in, Quoted(dest) + ": not a file name");
    }
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return Fail(in, Quoted(folder) + ": " + std::strerror(errno));
    bool exists;
    std::string error;
    bool ok = WriteHostFile(dirFd, leaf, data, in.force, &exists, &error);
    close(dirFd);
    if (!ok)
        return Fail(in, Quoted(folder == "." ? leaf : folder + "/" + leaf) + ": " + error);
    return kExitOk;
}

// The file NAME to `dest`: a host file, a folder, standard output for "-",
// or the current folder when empty.
static int CopyOut(const Invocation &in, const std::string &dest)
{
    int status;
    auto s = Session::Open(in, Session::ReadsWhole, &status);
    if (!s)
        return status;
    const std::string &name = in.operands[1];
    StoredDisk disk;
    if (LONG code = s->ReadStored(&disk))
        return FailCode(in, "", code);
    // The file is the first entry of the name whose chain is whole, else
    // the first damaged one, whose data the handler must not deliver; the
    // name exactly as given first, as the handler looks it up.
    std::vector<StoredFile> files;
    std::string error;
    const StoredFile *file = nullptr, *broken = nullptr;
    if (StoredFiles(disk, &files, &error)) {
        for (bool exact : {true, false}) {
            for (const StoredFile &f : files) {
                if (!Matches(f, name, exact))
                    continue;
                if (f.fault.empty()) {
                    file = &f;
                    break;
                }
                if (broken == nullptr)
                    broken = &f;
            }
            if (file != nullptr || broken != nullptr)
                break;
        }
    }
    std::vector<UBYTE> data;
    if (file != nullptr && HiddenByDamaged(files, *file, name)) {
        data = StoredData(disk, *file);
        broken = nullptr;
    } else if (file == nullptr && broken != nullptr) {
        data = StoredData(disk, *broken);
        if (!in.ignoreErrors)
            return Fail(in, Quoted(name) + ": cannot be read: " + broken->fault + " (--ignore-errors delivers the " +
                                std::to_string(data.size()) + " bytes that can be read)");
    } else if (LONG code = s->drive().ReadFile(name, &data)) {
        return FailCode(in, name, code);
    } else {
        broken = nullptr;
    }
    int result = dest == "-" ? Output(in, data) : Deliver(in, name, dest, data);
    if (result == kExitOk && broken != nullptr)
        result = Fail(in, Quoted(name) + ": " + broken->fault + ": delivered the " + std::to_string(data.size()) +
                              " bytes that can be read; " + Missing(*broken));
    return result;
}

int CommandCat(const Invocation &in)
{
    return CopyOut(in, "-");
}

int CommandGet(const Invocation &in)
{
    return CopyOut(in, in.operands.size() > 2 ? in.operands[2] : "");
}

int CommandExtract(const Invocation &in)
{
    int status;
    auto s = Session::Open(in, Session::ReadsWhole, &status);
    if (!s)
        return status;
    Drive &drive = s->drive();
    std::vector<Entry> entries;
    std::vector<StoredFile> damaged, files;
    if (int listed = ListAll(*s, in, true, &entries, &damaged, &files))
        return listed;

    const std::string &folder = in.operands[1];
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(in, Quoted(folder) + ": " + std::strerror(errno));
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return Fail(in, Quoted(folder) + ": " + std::strerror(errno));

    // The handler opens the first file of a name. A later file of the same
    // name is reached by renaming the ones before it out of the way, on
    // this copy of the disk, which is never written back. Each file is
    // named to the handler by its bytes: names shown alike (a capital
    // stored as older handlers did beside one stored as the 1541 does)
    // must not find each other's file.
    std::unordered_set<std::string> hostNames, diskNames;
    std::unordered_map<std::string, size_t> toCome; // entries of each name not extracted yet
    for (const Entry &e : entries) {
        diskNames.insert(DiskNameKey(e.name));
        toCome[DiskNameKey(e.name)]++;
    }
    int result = kExitOk;
    ULONG parked = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &name = entries[i].name;
        const std::string exact = EscapedName(entries[i].petscii);
        const std::string key = DiskNameKey(name);
        toCome[key]--;
        std::vector<UBYTE> data;
        LONG code = 0;
        // A damaged entry the handler opens still moves out of the way of
        // later files of its name; it is saved below.
        if (StoredBySlot(damaged, entries[i].slot) == nullptr) {
            const StoredFile *stored = StoredBySlot(files, entries[i].slot);
            if (stored != nullptr && HiddenByDamaged(files, *stored, name))
                data = stored->data;
            else
                code = drive.ReadFile(exact, &data, static_cast<LONG>(entries[i].size));
        }
        std::string leaf = code == 0 && StoredBySlot(damaged, entries[i].slot) == nullptr ? Unclaimed(SafeHostName(name), hostNames)
                                                                           : "";
        if (code != 0) {
            result = FailCode(in, name, code);
        } else if (!leaf.empty()) {
            bool exists;
            std::string error;
            if (!WriteHostFile(dirFd, leaf, data, in.force, &exists, &error))
                result = Fail(in, Quoted(folder + "/" + leaf) + ": " + error);
        }
        if (toCome[key] == 0)
            continue;
        std::string aside;
        do
            aside = "tarnex-aside-" + std::to_string(++parked);
        while (diskNames.count(DiskNameKey(aside)));
        if (LONG moved = drive.Rename(exact, aside)) {
            result = Fail(in, Quoted(name) + ": the next file of this name cannot be reached: " + ErrorMessage(moved));
            // Every later file of the name would be this one again.
            for (size_t k = i + 1; k < entries.size(); k++)
                if (DiskNameKey(entries[k].name) == key)
                    entries.erase(entries.begin() + static_cast<long>(k--));
            toCome[key] = 0;
        }
    }
    // Every entry that could not be read is named; a nameless one whose
    // chain is whole is saved, and with --ignore-errors what can be read
    // of the others.
    for (const StoredFile &f : damaged) {
        bool save = f.fault.empty() || in.ignoreErrors;
        std::string leaf = save ? Unclaimed(SafeHostName(f.nameless ? "" : f.name), hostNames) : "";
        bool exists;
        std::string error;
        if (save && !WriteHostFile(dirFd, leaf, f.data, in.force, &exists, &error)) {
            result = Fail(in, Quoted(folder + "/" + leaf) + ": " + error);
            continue;
        }
        std::string saved = "saved as " + Quoted(leaf);
        if (!f.fault.empty())
            saved = save ? "saved the " + std::to_string(f.data.size()) + " bytes that can be read as " +
                               Quoted(leaf) + "; " + Missing(f)
                         : "not extracted (--ignore-errors saves the " + std::to_string(f.data.size()) +
                               " bytes that can be read)";
        result = Fail(in, f.Who() + ": " + f.Reason() + ": " + saved);
    }
    close(dirFd);
    return result;
}

} // namespace tarnex
