// What every command of the tool shares: the parsed command line, the way
// failures are reported, and the commands themselves.
#ifndef TARNEX_TOOL_CLI_H
#define TARNEX_TOOL_CLI_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <exec/types.h>

#include "exit_status.h"
#include "image_lock.h"

namespace tarnex {

enum class Color { Auto, Always, Never };

struct Invocation {
    std::string command;
    std::vector<std::string> operands;
    bool json = false;
    bool several = false; // one of several images: JSON objects name it
    // Commands over many images: workers (-j, 0 for one per processor), no
    // progress line (--quiet), the time one image may take (--timeout),
    // the files' SHA-256 (--hash).
    unsigned jobs = 0;
    bool quiet = false;
    double timeoutSeconds = 60;
    bool hash = false;
    bool force = false;
    bool readOnly = false;
    bool ignoreErrors = false;
    bool dryRun = false;          // validate
    bool scratchUnclosed = false; // validate
    int tracks = 35;              // format --tracks
    LONG bam = -1;                // format's and validate's --bam: BAM_SPEEDDOS, BAM_DOLPHINDOS; -1 none
    Color color = Color::Auto;
    bool deleted = false; // ls
    double waitSeconds = kDefaultLockWait; // for another command's image lock
    // put: --files, --as NAME, and the (host file, disk name) pairs to store.
    bool files = false;
    bool hasAs = false;
    std::string as;
    std::vector<std::pair<std::string, std::string>> puts;
    // put: --type (the letters of client.h's TypeToSet) and --interleave
    // (0: the handler's own).
    std::string type = "PRG";
    int interleave = 0;
};

// "tarnex: COMMAND: message" on standard error; the result is kExitFailed.
int Fail(const Invocation &in, const std::string &message);
// The same for a failure of a message of its own that means the error
// `code` of the client's table (an image in use: ERROR_OBJECT_IN_USE).
int FailAs(const Invocation &in, LONG code, const std::string &message);
// The same for an error code of the client's table, about `what` (a name
// or a path; none when empty).
int FailCode(const Invocation &in, const std::string &what, LONG code);
// The last failure reported, for a program that runs a command on behalf
// of another (tarnex serve): its message as printed after "tarnex: COMMAND: ",
// and its error code (0 when the message stands alone).
struct Failure {
    LONG code = 0;
    std::string message;
};
const Failure &LastFailure();

// The command line tool itself: the exit status of the command in `argv`.
int Main(int argc, char **argv);

// All of the text (or bytes) to standard output; kExitOk, or the failure
// reported.
int Output(const Invocation &in, const std::string &text);
int Output(const Invocation &in, const std::vector<UBYTE> &bytes);
// A name or path as messages show it: in double quotes.
std::string Quoted(std::string_view text);
// Why a type name given for a file is refused (REL, or no type).
std::string TypeRefusal(const std::string &type);

// Whether ls shows the listing's reverse video, by --color and the
// terminal on standard output.
bool ListingInColor(const Invocation &in);

int CommandLs(const Invocation &in);
int CommandDir(const Invocation &in);
int CommandInfo(const Invocation &in);
int CommandCat(const Invocation &in);
int CommandGet(const Invocation &in);
int CommandExtract(const Invocation &in);
int CommandPut(const Invocation &in);
int CommandRm(const Invocation &in);
int CommandLock(const Invocation &in);
int CommandUnlock(const Invocation &in);
int CommandRetype(const Invocation &in);
int CommandMv(const Invocation &in);
int CommandRelabel(const Invocation &in);
int CommandFormat(const Invocation &in);
int CommandBam(const Invocation &in);
int CommandCheck(const Invocation &in);
int CommandValidate(const Invocation &in);
int CommandFind(const Invocation &in);
int CommandCatalog(const Invocation &in);
int CommandDupes(const Invocation &in);

// Whether a reading command is to run over several images: more than one
// operand, or a folder or an archive.
bool WantsSeveral(const Invocation &in);
// Runs `run` for every image of the operands, each image's output after a
// line "==> IMAGE <==" (with --json, one object per image and line).
int CommandSeveral(const Invocation &in, int (*run)(const Invocation &));
int CommandUndelete(const Invocation &in);

} // namespace tarnex

#endif
