// tarnex: every disk operation on .d64 images from a shell, through the
// real handler.
#include <sched.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "dos_errors.h"
#include "handler.h"
#include "host_files.h"
#include "mount.h"

#ifndef TARNEX_VERSION
#define TARNEX_VERSION "1.0"
#endif

namespace tarnex {

namespace {

// Options a command may take, as bits.
enum : unsigned {
    OPT_JSON = 1,
    OPT_FORCE = 2,
    OPT_COLOR = 4,
    OPT_VALIDATE = 8, // --dry-run, --scratch-unclosed
};

struct Command {
    const char *name;
    const char *operands; // as the usage line shows them
    size_t minOperands;
    size_t maxOperands; // SIZE_MAX: any number
    unsigned options;
    int (*run)(const Invocation &);
    const char *summary;
    const char *details;
};

const Command kCommands[] = {
    {"ls", "IMAGE", 1, 1, OPT_COLOR, CommandLs, "the \"$\" listing of the disk",
     "Prints the disk's directory as the 1541 lists it: the header with the disk's\n"
     "name and ID, a line per file with its blocks, name and type, and the free\n"
     "blocks. The header is in reverse video on a terminal.\n"
     "  --color=WHEN   reverse video: auto (on a terminal), always or never\n"},
    {"dir", "IMAGE", 1, 1, OPT_JSON, CommandDir, "one line per file: name, bytes, blocks",
     "Lists the files in directory order with their size in bytes and in blocks.\n"
     "An entry that cannot be read (an unreadable sector, a broken chain, no\n"
     "name) is named on standard error with the reason, and the exit status is 1.\n"
     "  --json         a JSON array of {\"name\", \"bytes\", \"blocks\"}\n"},
    {"info", "IMAGE", 1, 1, OPT_JSON, CommandInfo, "volume name, state, blocks used and free",
     "Shows the volume's name, its state (read-write, read-only or\n"
     "write-protected), the blocks used and free, the number of files, the\n"
     "number of damaged entries (see dir) and the disk transfers that failed so\n"
     "far.\n"
     "  --json         the same as a JSON object\n"},
    {"cat", "IMAGE NAME", 2, 2, 0, CommandCat, "a file to standard output",
     "Writes the file NAME to standard output. A damaged file is refused; with\n"
     "--ignore-errors what can be read of it is written, up to the unreadable\n"
     "sector or the point where its chain breaks, and the exit status is 1.\n"},
    {"get", "IMAGE NAME [DEST]", 2, 3, OPT_FORCE, CommandGet, "a file into a host file",
     "Copies the file NAME into DEST: a file, a folder to put it in, or - for\n"
     "standard output. Without DEST it goes into the current folder under its\n"
     "own name (\".\", \"..\" and an empty name become \"_.\", \"_..\" and \"_\").\n"
     "A damaged file is refused, or salvaged with --ignore-errors as cat does.\n"
     "  --force        replace an existing host file\n"},
    {"put", "IMAGE SRC [NAME]", 2, 3, 0, CommandPut, "a host file onto the disk",
     "Copies the host file SRC (- for standard input) onto the disk as NAME,\n"
     "by default SRC's own name; a file of that name is replaced. A name has at\n"
     "most 16 characters: letters, digits, blanks and the punctuation of ASCII\n"
     "up to 'z', except * : / and `.\n"},
    {"rm", "IMAGE NAME...", 2, SIZE_MAX, 0, CommandRm, "delete files",
     "Deletes the files; if one cannot be deleted, none is.\n"},
    {"mv", "IMAGE OLD NEW", 3, 3, 0, CommandMv, "rename a file",
     "Renames the file OLD to NEW; a name another file has is refused.\n"},
    {"relabel", "IMAGE NAME", 2, 2, 0, CommandRelabel, "rename the disk",
     "Gives the disk the name NAME (at most 16 characters).\n"},
    {"format", "IMAGE NAME", 2, 2, OPT_FORCE, CommandFormat, "a new empty image",
     "Creates IMAGE as a freshly formatted, empty disk named NAME.\n"
     "  --force        replace an existing file\n"},
    {"extract", "IMAGE DIR", 2, 2, OPT_FORCE, CommandExtract, "every file into a host folder",
     "Copies every file into the folder DIR, made if it is missing. Names that\n"
     "are no safe host file name are replaced as get does, a name that came\n"
     "before gets a numbered suffix (name.1, name.2, ...), and nothing is\n"
     "written outside DIR: symbolic links in it are replaced, never followed.\n"
     "Every entry that cannot be read is named with the reason and the exit\n"
     "status is 1; everything else is extracted. An entry without a name is\n"
     "saved as \"_\"; with --ignore-errors what can be read of a damaged file is\n"
     "saved too.\n"
     "  --force        replace existing host files\n"},
    {"bam", "IMAGE", 1, 1, 0, CommandBam, "a map of the 683 sectors, used and free",
     "Shows the block availability map: a row per track with its free count\n"
     "('!' when the count disagrees with the bitmap) and a mark per sector.\n"},
    {"check", "IMAGE", 1, 1, 0, CommandCheck, "read-only consistency check",
     "Checks the disk as stored: the directory's and every file's chain lies\n"
     "on the disk and has no loop, no sector is in two chains, every chain's\n"
     "sectors are marked used, the free counts match the bitmaps, and no sector\n"
     "is marked used without being in a chain, and every file has a name.\n"
     "Prints one line per problem and exits with 1 if there is any; the last\n"
     "line names the validate command when validate can repair the disk.\n"},
    {"validate", "IMAGE", 1, 1, OPT_VALIDATE, CommandValidate, "repair the BAM from the files' chains",
     "Does what the 1541's own validate does: builds the BAM anew from the\n"
     "chains of the directory and the files, so that sectors of a file marked\n"
     "free are marked used and sectors in no chain are freed, and corrects the\n"
     "free counts and the files' block counts. A file that was never closed\n"
     "keeps its data and is closed with the length of its chain; a chain that\n"
     "breaks (a link off the disk, a circle) ends at the last sector that can\n"
     "be followed. Prints each change; sectors that two files share, and what\n"
     "else it cannot mend, are reported and left as they are (exit status 1).\n"
     "A disk whose BAM or directory cannot be read, or whose files run into a\n"
     "sector that cannot be read, is refused and left unchanged.\n"
     "  --dry-run      only report what would change\n"
     "  --scratch-unclosed  delete files that were never closed, as the drive\n"
     "                 does, instead of closing them\n"},
};

const char kCommonOptions[] =
    "  --read-only    mount the disk write-protected (so is a read-only file)\n"
    "  --ignore-errors  answer Ignore All when a sector cannot be read (without\n"
    "                 a terminal the answer is otherwise Abort All); cat, get\n"
    "                 and extract deliver what can be read of a damaged file\n"
    "  --wait=SECONDS how long to wait while another command has the image\n"
    "                 (default 10; a mounted image is refused at once)\n"
    "  --             ends the options\n";

const Command *Find(const std::string &name)
{
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

void PrintHelp()
{
    std::printf("Usage: tarnex COMMAND IMAGE ...\n\n"
                "Works on .d64 disk images (174848 bytes, or 175531 with an error table)\n"
                "through the tarnex handler. A command that changes the disk writes the\n"
                "image back only when it has succeeded, replacing the file atomically.\n\n"
                "Commands:\n");
    for (const Command &c : kCommands) {
        std::string usage = std::string(c.name) + " " + c.operands;
        std::printf("  %-24s %s\n", usage.c_str(), c.summary);
    }
    std::printf("  %-24s %s\n", "mount IMAGE MOUNTPOINT", "the disk as a live folder, through FUSE");
    std::printf("\nOptions of every command:\n%s"
                "\n`tarnex COMMAND --help` describes a command; `tarnex --version` prints the\n"
                "version. Exit status: 0 done, 1 failed, 2 wrong usage.\n",
                kCommonOptions);
}

void PrintCommandHelp(const Command &c)
{
    std::printf("Usage: tarnex %s %s\n\n%s\nOptions:\n%s", c.name, c.operands, c.details, kCommonOptions);
}

int Usage(const std::string &command, const std::string &message)
{
    std::fprintf(stderr, "tarnex: %s%s%s\nTry 'tarnex %s--help'.\n", command.c_str(), command.empty() ? "" : ": ",
                 message.c_str(), command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

} // namespace

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

int Fail(const Invocation &in, const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "tarnex: %s: %s\n", in.command.c_str(), message.c_str());
    return kExitFailed;
}

int Output(const Invocation &in, const std::string &text)
{
    return Output(in, std::vector<UBYTE>(text.begin(), text.end()));
}

int Output(const Invocation &in, const std::vector<UBYTE> &bytes)
{
    std::string error;
    return WriteStandardOutput(bytes.data(), bytes.size(), &error) ? kExitOk : Fail(in, error);
}

int FailCode(const Invocation &in, const std::string &what, LONG code)
{
    return Fail(in, (what.empty() ? "" : Quoted(what) + ": ") + ErrorMessage(code));
}

// Every packet is a hand-over between this thread and the handler's; on
// one processor that costs a fraction of a wake-up across processors, and
// a command's work is one thread's at a time anyway.
static void StayOnOneProcessor()
{
    int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

int Main(int argc, char **argv)
{
    if (argc < 2)
        return Usage("", "no command given");
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        PrintHelp();
        return kExitOk;
    }
    if (first == "--version") {
        // The handler's version tag reads "$VER: tarnex.handler 1.0 (date)".
        std::printf("tarnex %s (%s)\n", TARNEX_VERSION, VersionTag + std::strlen("$VER: "));
        return kExitOk;
    }
    // The mount reads its own command line: it takes FUSE's -f and -o forms.
    if (first == "mount")
        return RunMount(argc - 1, argv + 1);
    const Command *command = Find(first);
    if (command == nullptr)
        return Usage("", first[0] == '-' ? "unknown option " + Quoted(first) : "unknown command " + Quoted(first));
    StayOnOneProcessor();

    Invocation in;
    in.command = command->name;
    bool options = true;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            in.operands.push_back(arg);
            continue;
        }
        std::string key = arg, value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (key == "--") {
            options = false;
        } else if (key == "--help" || key == "-h") {
            PrintCommandHelp(*command);
            return kExitOk;
        } else if (key == "--read-only" && !hasValue) {
            in.readOnly = true;
        } else if (key == "--ignore-errors" && !hasValue) {
            in.ignoreErrors = true;
        } else if (key == "--wait") {
            if (!hasValue && i + 1 < argc)
                value = argv[++i];
            if (!ParseWaitSeconds(value, &in.waitSeconds))
                return Usage(in.command, "--wait takes a number of seconds, not " + Quoted(value));
        } else if (key == "--json" && !hasValue && (command->options & OPT_JSON)) {
            in.json = true;
        } else if ((key == "--force" || key == "-f") && !hasValue && (command->options & OPT_FORCE)) {
            in.force = true;
        } else if (key == "--dry-run" && !hasValue && (command->options & OPT_VALIDATE)) {
            in.dryRun = true;
        } else if (key == "--scratch-unclosed" && !hasValue && (command->options & OPT_VALIDATE)) {
            in.scratchUnclosed = true;
        } else if (key == "--color" && (command->options & OPT_COLOR)) {
            if (!hasValue || value == "always")
                in.color = Color::Always;
            else if (value == "never")
                in.color = Color::Never;
            else if (value == "auto")
                in.color = Color::Auto;
            else
                return Usage(in.command, "--color takes auto, always or never, not " + Quoted(value));
        } else {
            return Usage(in.command, "unknown option " + Quoted(arg));
        }
    }
    if (in.operands.size() < command->minOperands)
        return Usage(in.command, "missing operand (usage: tarnex " + std::string(command->name) + " " +
                                     command->operands + ")");
    if (in.operands.size() > command->maxOperands)
        return Usage(in.command, "too many operands (usage: tarnex " + std::string(command->name) + " " +
                                     command->operands + ")");
    if (in.command == "put" && in.operands[1] == "-" && in.operands.size() < 3)
        return Usage(in.command, "a NAME is needed when SRC is standard input");
    return command->run(in);
}

} // namespace tarnex

int main(int argc, char **argv)
{
    return tarnex::Main(argc, argv);
}
