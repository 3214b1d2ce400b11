// The serve command: its command line, the server's start, and its end at
// SIGINT or SIGTERM.
#include "serve.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ftw.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api.h"
#include "exit_status.h"
#include "http.h"
#include "image_lock.h"
#include "images.h"
#include "worker.h"

#ifndef TARNEX_PAGE_DIR
// Lets PageDir compile when the build names no page folder of its own.
#define TARNEX_PAGE_DIR ""
#endif

namespace tarnex {

namespace {

const char kUsage[] = "Usage: tarnex serve [--bind ADDR] [--port N] [--read-only] [--token TOKEN] PATH...\n\n";
// The defaults and limits in this text are typed in by hand: the port is kDefaultPort, the wait is
// set in RunServe, the address in HttpOptions and the body size in kMaxBody. A change to one of
// them needs a change here.
const char kHelp[] =
    "Serves the images given (image files, or folders searched for *.d64 below\n"
    "them) in a web page and a JSON API, on 127.0.0.1 (this machine only)\n"
    "unless --bind says otherwise, until SIGINT or SIGTERM. The first line of standard\n"
    "output is the page's address, http://HOST:PORT/?token=TOKEN, to open in a\n"
    "browser. Every read and change runs a tarnex command on the image, which\n"
    "locks it and commits a change atomically as the command line does; a\n"
    "change needs the token (the header X-Tarnex-Token) and must come from the\n"
    "server's own page, and a request must name the server's own host.\n"
    "\n"
    "  --bind ADDR    the IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  --port N       the port (default 8064; 0: any free one)\n"
    "  --read-only    refuse every change\n"
    "  --token TOKEN  the token changes need (letters, digits, - and _);\n"
    "                 otherwise a random one each run\n"
    "  --wait=SECONDS  how long a request waits while another program has the\n"
    "                  image (default 10)\n"
    "\n"
    "The API, under /api/ (an image's id is its path below the folder given,\n"
    "or a file's own name, as one percent-encoded path segment; so are file\n"
    "names):\n"
    "  GET /api/images                     every image: id, the fields of\n"
    "                                      info --json, disk_id, tracks, check\n"
    "  GET /api/images/ID                  the same, with files: dir --json\n"
    "  PUT /api/images/ID?label=NAME[,ID]  a new empty image in a served folder\n"
    "  POST /api/images/ID?relabel=NAME[,ID]  rename the disk\n"
    "  GET /api/images/ID/bam              bam --json\n"
    "  GET /api/images/ID/files/NAME       the file's bytes\n"
    "  PUT /api/images/ID/files/NAME?type=TYPE  the body as the file, of a\n"
    "                                      type as put --type takes it\n"
    "  DELETE /api/images/ID/files/NAME    delete it\n"
    "  POST /api/images/ID/files/NAME?rename=NEW  rename it\n"
    "  POST /api/images/ID/files/NAME?lock=true|false  lock or unlock it\n"
    "A failure is {\"error\": the command's message}, with the status 400 (bad\n"
    "input), 403 (refused: token, origin, host, --read-only or a write-protected\n"
    "disk), 404 (no such image or file), 405 (no such method), 409 (locked,\n"
    "busy, or the name exists), 413 (a body over 256 KiB), 507 (disk full) or\n"
    "500 (anything else).\n";

// Replaces the 0 of HttpOptions, which would pick any free port.
constexpr unsigned kDefaultPort = 8064;
// Runs of the tool at once, whatever the number of requests.
constexpr unsigned kToolRuns = 16;

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string &message)
{
    std::fprintf(stderr, "tarnex: serve: %s\nTry 'tarnex serve --help'.\n", message.c_str());
    return kExitUsage;
}

// For failures that are not mistakes in the command line, hence without the hint at --help.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarnex: serve: %s\n", message.c_str());
    return kExitFailed;
}

// These characters can stand in the page address's query without escaping. An empty token is
// refused too.
bool TokenCharacters(const std::string &token)
{
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return !token.empty();
}

// Appends to the token, so it must come in empty. The 16 bytes become 32 hex digits, all of them
// characters that TokenCharacters accepts.
bool RandomToken(std::string *token)
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    for (unsigned char b : bytes) {
        // Two digits and the closing null; the leading zero is kept, so byte 10 gives "0a".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        *token += hex;
    }
    return true;
}

// The page's files: installed beside the program (PREFIX/share/tarnex/serve
// for PREFIX/bin/tarnex), or in the source tree for a program built there.
std::string PageDir()
{
    char self[PATH_MAX];
    // readlink adds no closing null, so the length it returns marks the end of the path.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string prefix(self, static_cast<size_t>(length));
        // Cuts two parts off the end: "/usr/bin/tarnex" becomes "/usr/bin", then "/usr". With no
        // slash left, find_last_of gives npos, which the min turns into an erase of nothing
        // instead of an exception.
        for (int up = 0; up < 2; up++)
            prefix.erase(std::min(prefix.find_last_of('/'), prefix.size()));
        std::string installed = prefix + "/share/tarnex/serve";
        // The folder counts as installed only if its index.html is there.
        struct stat st;
        if (stat((installed + "/index.html").c_str(), &st) == 0)
            return installed;
    }
    return TARNEX_PAGE_DIR;
}

// Removes what nftw finds, the folders last; links are removed, not followed.
int RemoveFound(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    // A value other than 0 would stop nftw, so one entry that cannot be removed does not keep the
    // rest.
    return 0;
}

} // namespace

const char *ServeHelp()
{
    return kHelp;
}

// Everything that can be checked beforehand is checked before the scratch folder is made, so those
// early returns leave nothing to remove. From then on there is a single way out, past the removal
// at the end.
int RunServe(int argc, char **argv)
{
    HttpOptions http;
    http.port = kDefaultPort;
    ApiOptions api;
    // Kept as text, like a value given with --wait.
    api.wait = "10";
    std::vector<std::string> paths;
    // Turned off by "--", after which every argument is a path, even one that starts with a dash.
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i], key = arg, value;
        bool hasValue = false;
        // "--port=80" splits into the key "--port" and the value "80". An argument without the
        // leading dashes, such as "a=b.d64", stays whole.
        if (size_t eq = arg.find('='); options && eq != std::string::npos && arg.rfind("--", 0) == 0) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Takes the next argument as the value unless one came after "=", and moves i past it so
        // that the loop does not read it as a path. It has already printed the message when it
        // returns false.
        auto next = [&](const char *what) {
            if (!hasValue && i + 1 < argc) {
                value = argv[++i];
                hasValue = true;
            }
            if (!hasValue)
                Usage(key + " needs " + what);
            return hasValue;
        };
        // A lone "-" and an empty argument count as paths, which Add then judges.
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            paths.push_back(arg);
        } else if (key == "--") {
            options = false;
        } else if (key == "--help" || key == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return kExitOk;
        } else if (key == "--read-only" && !hasValue) {
            api.readOnly = true;
        } else if (key == "--bind") {
            if (!next("an address"))
                return kExitUsage;
            http.bind = value;
        } else if (key == "--port") {
            if (!next("a number"))
                return kExitUsage;
            char *end;
            // strtoul yields 0 for an empty value and stops at the first character it cannot use,
            // hence the tests for both: "80x" is refused. A number too large for it comes back as
            // its maximum and fails the range test.
            unsigned long port = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port > 65535)
                return Usage("--port takes a number from 0 to 65535, not \"" + value + "\"");
            http.port = static_cast<unsigned>(port);
        } else if (key == "--token") {
            if (!next("a TOKEN"))
                return kExitUsage;
            if (!TokenCharacters(value))
                return Usage("--token takes letters, digits, - and _, not \"" + value + "\"");
            http.token = value;
        } else if (key == "--wait") {
            double seconds;
            if (!next("a number of seconds"))
                return kExitUsage;
            // The number is parsed only to check it; the text itself is what goes on.
            if (!ParseWaitSeconds(value, &seconds))
                return Usage("--wait takes a number of seconds, not \"" + value + "\"");
            api.wait = value;
        } else {
            return Usage("unknown option \"" + arg + "\"");
        }
    }
    if (paths.empty())
        return Usage("no image or folder given (usage: tarnex serve PATH...)");
    Catalogue catalogue;
    std::string error;
    // The first path that cannot be served ends the command, even if others are good.
    for (const std::string &path : paths)
        if (!catalogue.Add(path, &error))
            return Fail(error);
    if (http.token.empty() && !RandomToken(&http.token))
        return Fail("no random token could be made");
    if (!FindTool(&error))
        return Fail(error);
    // Has to come before the first request, as it sets the count of free runs outright.
    LimitToolRuns(kToolRuns);

    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six X's, so it works on the string's own buffer. The
    // folder it makes is open to this user only.
    std::string scratch = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnex-serve-XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr)
        return Fail(scratch + ": " + std::strerror(errno));
    api.scratch = scratch;
    api.pageDir = PageDir();

    // The signals that end the server are taken by this thread alone; the
    // server's threads start with them blocked.
    sigset_t ending;
    // sigwait needs these signals blocked. One that arrives while the server is still starting
    // stays pending and is taken once sigwait is reached.
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A write to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The inner block destroys the server, and so ends its serving, before the scratch folder is
    // removed below.
    int status = kExitOk;
    {
        Handler handler;
        HttpServer server;
        if (!StartApi(catalogue, api, &handler, &error) || !server.Start(http, handler, &error)) {
            status = Fail(error);
        } else {
            std::printf("%s\n", server.PageAddress().c_str());
            // Output to a pipe or file is buffered in full, and a program reading the address
            // would otherwise wait for it until the server ends.
            std::fflush(stdout);
            int signal;
            sigwait(&ending, &signal);
        }
    }
    // FTW_DEPTH hands over a folder after its contents, when remove can succeed on it; 16 is how
    // many folders nftw may hold open.
    nftw(scratch.c_str(), RemoveFound, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}

} // namespace tarnex
