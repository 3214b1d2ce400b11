// tarnex where Unix users work: the bash completion driven as bash drives
// it, the Midnight Commander helper called as mc calls it and in a real mc,
// and the installed tree and the Debian package.
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

std::string Q(const std::string &word) { return ShellQuoted(word); }

bool Installed(const std::string &program)
{
    return RunProgram("/bin/sh", {"-c", "command -v " + program}, "/").status == 0;
}

class UnixTest : public ToolTest {
protected:
    ToolResult Sh(const std::string &command) { return RunProgram("/bin/sh", {"-c", command}, dir); }

    // A disk with a file whose name has blanks, quotes and a backslash.
    std::string OddDisk()
    {
        return MakeDisk("odd", {{"readme", Text("read me\n")},
                                      {"hello", Text("10 print \"hello\"\n")},
                                      {"two words", Text("two\n")},
                                      {"it's \"q\\\"", Text("quoted\n")}});
    }
};

// ---- bash completion ---------------------------------------------------------

class CompletionTest : public UnixTest {
protected:
    void SetUp() override
    {
        UnixTest::SetUp();
        if (access("/bin/bash", X_OK) != 0)
            GTEST_SKIP() << "bash is not installed";
        if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
            GTEST_SKIP() << "bash-completion is not installed (scripts/install-deps installs it)";
        // `tarnex` on the PATH is the built program, as an installation has it.
        fs::create_directory(dir / "bin");
        fs::create_symlink(TARNEX_TOOL, dir / "bin" / "tarnex");
    }

    // The candidates bash would offer for the command line `line` (the
    // cursor at its end), one a line, sorted.
    std::string Complete(const std::string &line)
    {
        std::string script = "PATH=" + Q(Path("bin")) + ":$PATH\n"
                             "source /usr/share/bash-completion/bash_completion\n"
                             "source " + Q(std::string(TARNEX_SOURCE_DIR) + "/tools/unix/tarnex.bash") + "\n"
                             "COMP_LINE=" + Q(line) + "\n"
                             "COMP_POINT=${#COMP_LINE}\n"
                             "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\n"
                             "read -ra COMP_WORDS <<<\"$COMP_LINE\"\n"
                             "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_tarnex tarnex \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
                             "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"
                             "true\n";
        ToolResult r = RunProgram("/bin/bash", {"-c", script}, dir);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        return r.out;
    }
};

TEST_F(CompletionTest, CommandsOptionsImagesAndTheNamesOnTheDisk)
{
    fs::copy_file(std::string(TARNEX_SOURCE_DIR) + "/examples/demo.d64", dir / "demo.d64");
    std::string odd = OddDisk();
    WriteFile("notes.txt", Text("notes"));
    fs::create_directory(dir / "folder");
    const struct {
        std::string line;
        std::string offered;
    } cases[] = {
        // The issue's own example.
        {"tarnex cat demo.d64 ", "hello\nreadme\n"},
        {"tarnex cat demo.d64 r", "readme\n"},
        {"tarnex get demo.d64 h", "hello\n"},
        {"tarnex rm demo.d64 readme ", "hello\nreadme\n"},
        {"tarnex mv demo.d64 ", "hello\nreadme\n"},
        {"tarnex --ignore-errors cat demo.d64 ", "hello\nreadme\n"},
        {"tarnex --wait 5 cat demo.d64 ", "hello\nreadme\n"},
        {"tarnex mv demo.d64 hello ", ""}, // the new name is the user's
        // Names with blanks and quotes come quoted for the shell.
        {"tarnex cat " + odd + " t", "two\\ words\n"},
        {"tarnex cat " + odd + " i", "it\\'s\\ \\\"q\\\\\\\"\n"},
        // Commands and options come from the program's own help.
        {"tarnex c", "cat\ncatalog\ncheck\n"},
        {"tarnex m", "mount\nmv\n"},
        {"tarnex dir --j", "--json\n"},
        {"tarnex put --a", "--as\n"},
        {"tarnex --ver", "--version\n"},
        {"tarnex format --t", "--tracks\n"},
        {"tarnex format --tracks ", "35\n40\n"},
        {"tarnex validate --bam ", "dolphindos\nspeeddos\n"},
        {"tarnex format --tracks 40 d", "demo.d64\n"}, // the value is no operand
        // Images: .d64 files and folders (readline adds the slash).
        {"tarnex ls ", "bin\ndemo.d64\nfolder\n" + odd + "\n"},
        {"tarnex put demo.d64 no", "notes.txt\n"},
        {"tarnex extract demo.d64 f", "folder\n"},
        // File types after --type and retype's name; lock takes the disk's names.
        {"tarnex put --type ", "del\nprg\nseq\nusr\n"},
        {"tarnex put --type seq demo.d64 no", "notes.txt\n"},
        {"tarnex retype demo.d64 hello ", "del\nprg\nseq\nusr\n"},
        {"tarnex lock demo.d64 hello ", "hello\nreadme\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Complete(c.line), c.offered) << c.line;
    // A missing or damaged image offers nothing, and says nothing.
    WriteFile("short.d64", Bytes(100));
    EXPECT_EQ(Complete("tarnex cat short.d64 "), "");
    EXPECT_EQ(Complete("tarnex cat missing.d64 "), "");
}

// ---- Midnight Commander -------------------------------------------------------

class ExtfsTest : public UnixTest {
protected:
    const std::string helper = std::string(TARNEX_HELPERS) + "/tarnexfs";

    ToolResult Helper(const std::vector<std::string> &args) { return RunProgram(helper, args, dir); }
};

TEST_F(ExtfsTest, EveryVerbAsMcCallsIt)
{
    std::string image = OddDisk();
    // list: one line per file in the form of ls -l, with the file's bytes.
    ToolResult list = Helper({"list", Path(image)});
    ASSERT_EQ(list.status, 0) << list.err;
    const char *names[] = {"readme", "hello", "two words", "it's \"q\\\""};
    const size_t sizes[] = {8, 17, 4, 7};
    std::istringstream lines(list.out);
    std::string line;
    for (size_t i = 0; i < std::size(names); i++) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        std::string mode, links, user, group, size, date, time;
        fields >> mode >> links >> user >> group >> size >> date >> time;
        EXPECT_EQ(mode, "-rw-r--r--");
        EXPECT_EQ(size, std::to_string(sizes[i])) << line;
        EXPECT_EQ(line.substr(line.find(time) + time.size() + 1), names[i]) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    // copyout into the file mc has made for it.
    WriteFile("out", {});
    ToolResult out = Helper({"copyout", Path(image), "two words", Path("out")});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(ReadFile("out"), Text("two\n"));
    out = Helper({"copyout", Path(image), "it's \"q\\\"", Path("out")});
    EXPECT_EQ(ReadFile("out"), Text("quoted\n"));

    // copyin: a new file, then one that replaces another; a name that begins
    // with a dash is a name, not an option.
    WriteFile("in", Pattern(700));
    EXPECT_EQ(Helper({"copyin", Path(image), "-new file", Path("in")}).status, 0);
    WriteFile("in2", Text("replaced"));
    EXPECT_EQ(Helper({"copyin", Path(image), "readme", Path("in2")}).status, 0);
    D64Image disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.ReadFile("-new file"), Pattern(700));
    EXPECT_EQ(disk.ReadFile("readme"), Text("replaced"));

    // rm, and the folders a 1541 disk does not have.
    EXPECT_EQ(Helper({"rm", Path(image), "two words"}).status, 0);
    EXPECT_FALSE(Contains(Helper({"list", Path(image)}).out, "two words"));
    Bytes before = ReadFile(image);
    for (const char *verb : {"mkdir", "rmdir"}) {
        ToolResult r = Helper({verb, Path(image), "folder"});
        EXPECT_NE(r.status, 0) << verb;
        EXPECT_TRUE(Contains(r.err, "a 1541 disk has no folders")) << r.err;
    }
    // What cannot be done fails with the tool's message and changes nothing.
    const std::vector<std::string> failing[] = {
        {"copyout", Path(image), "missing", Path("out")},
        {"copyin", Path(image), "a name far too long", Path("in")},
        {"copyin", Path(image), "new", Path("no such file")},
        {"rm", Path(image), "missing"},
        {"run", Path(image), "hello"},
    };
    for (const auto &args : failing) {
        ToolResult r = Helper(args);
        EXPECT_NE(r.status, 0) << args[0] << " " << args[2];
        EXPECT_FALSE(r.err.empty()) << args[0] << " " << args[2];
        EXPECT_EQ(ReadFile(image), before) << args[0] << " " << args[2];
    }
}

TEST_F(ExtfsTest, DamagedDisksFailWithTheirReason)
{
    // Not an image at all: the listing fails rather than showing an empty disk.
    WriteFile("short.d64", Bytes(1000));
    ToolResult r = Helper({"list", Path("short.d64")});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "short.d64")) << r.err;
    EXPECT_EQ(r.out, "");

    // A file whose chain runs off the disk cannot be copied out, and the
    // host file mc made is not passed off as its contents.
    D64Image disk;
    disk.Format("damaged");
    disk.AddFile("good", Text("good"));
    D64Image::Entry broken = disk.AddFile("broken", Pattern(600));
    disk.SetLink(broken.first.track, broken.first.sector, 40, 0);
    disk.Save(Path("damaged.d64"));
    WriteFile("out", {});
    r = Helper({"copyout", Path("damaged.d64"), "broken", Path("out")});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(ReadFile("out"), Bytes());
    r = Helper({"copyout", Path("damaged.d64"), "good", Path("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("out"), Text("good"));
}

// A real mc in tmux: Enter on the image opens it, F5 copies a file out.
class MidnightCommanderTest : public UnixTest {
protected:
    std::string socket;

    void SetUp() override
    {
        UnixTest::SetUp();
        if (!Installed("mc") || !Installed("tmux"))
            GTEST_SKIP() << "mc or tmux is not installed (scripts/install-deps installs them)";
        socket = Path("tmux.socket");
    }

    void TearDown() override
    {
        if (!socket.empty())
            Tmux({"kill-server"});
        UnixTest::TearDown();
    }

    ToolResult Tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"tmux", "-S", socket});
        std::string command;
        for (const std::string &a : args)
            command += Q(a) + " ";
        return Sh(command);
    }

    // Polls the screen until it shows `text`, a bounded number of times.
    bool Shows(const std::string &text)
    {
        for (int i = 0; i < 400; i++) {
            if (Contains(Tmux({"capture-pane", "-p", "-t", "mc"}).out, text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

TEST_F(MidnightCommanderTest, EnterOpensTheImageAndF5CopiesAFileOut)
{
    fs::create_directories(dir / "left");
    fs::create_directories(dir / "right");
    fs::copy_file(std::string(TARNEX_SOURCE_DIR) + "/examples/demo.d64", dir / "left" / "demo.d64");
    // The helper and the association as the README installs them for one user.
    fs::create_directories(dir / "data/mc/extfs.d");
    fs::create_symlink(std::string(TARNEX_HELPERS) + "/tarnexfs", dir / "data/mc/extfs.d/tarnexfs");
    fs::create_directories(dir / "config/mc");
    {
        std::ifstream association(std::string(TARNEX_SOURCE_DIR) + "/tools/unix/mc.ext.ini");
        std::ofstream ini(dir / "config/mc/mc.ext.ini");
        ini << "[mc.ext.ini]\nVersion=4.0\n\n" << association.rdbuf();
    }
    std::string environment = "env HOME=" + Q(dir.string()) + " XDG_CONFIG_HOME=" + Q(Path("config")) +
                              " XDG_DATA_HOME=" + Q(Path("data")) + " XDG_CACHE_HOME=" + Q(Path("cache")) +
                              " TERM=xterm LANG=C.UTF-8";
    std::string mc = environment + " mc --nosubshell --nocolor " + Q(Path("left")) + " " + Q(Path("right"));
    ASSERT_EQ(Tmux({"-f", "/dev/null", "new-session", "-d", "-s", "mc", "-x", "120", "-y", "30", mc}).status, 0);
    ASSERT_TRUE(Shows("demo.d64")) << Tmux({"capture-pane", "-p", "-t", "mc"}).out;

    // The cursor starts on "..": down to the image, and in.
    Tmux({"send-keys", "-t", "mc", "Down", "Enter"});
    ASSERT_TRUE(Shows("readme")) << Tmux({"capture-pane", "-p", "-t", "mc"}).out;
    ASSERT_TRUE(Shows("hello"));
    // Sorted by name: "..", "hello", "readme".
    Tmux({"send-keys", "-t", "mc", "Down", "F5"});
    ASSERT_TRUE(Shows("Copy file \"hello\"")) << Tmux({"capture-pane", "-p", "-t", "mc"}).out;
    Tmux({"send-keys", "-t", "mc", "Enter"});
    std::string copied = Path("right/hello");
    std::string hello = Ok({"cat", "left/demo.d64", "hello"});
    Bytes expected(hello.begin(), hello.end());
    bool done = false;
    for (int i = 0; i < 400 && !done; i++) {
        done = fs::exists(copied) && ReadFile(copied) == expected;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(done) << Tmux({"capture-pane", "-p", "-t", "mc"}).out;
    Tmux({"send-keys", "-t", "mc", "F10"});
}

// ---- the installed tree and the package --------------------------------------------

TEST_F(UnixTest, InstallPutsEverythingInItsPlaceAndThePackageHoldsIt)
{
    if (!fs::exists(std::string(TARNEX_BUILD_DIR) + "/tools/tarnex.1"))
        GTEST_SKIP() << "no manual page was made: help2man is not installed (scripts/install-deps installs it)";
    std::string prefix = Path("prefix with blank");
    ToolResult r = RunProgram("/usr/bin/cmake", {"--install", TARNEX_BUILD_DIR, "--prefix", prefix}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char *files[] = {
        "bin/tarnex",
        "share/man/man1/tarnex.1",
        "share/bash-completion/completions/tarnex",
        "share/zsh/site-functions/_tarnex",
        "lib/mc/extfs.d/tarnexfs",
        "share/tarnex/mc/mc.ext.ini",
        "sbin/mount.tarnex",
    };
    for (const char *file : files)
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    r = RunProgram(prefix + "/bin/tarnex", {"--version"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tarnex ", 0), 0u) << r.out;
    // The helpers call the installed program, whatever the prefix.
    for (const char *helper : {"lib/mc/extfs.d/tarnexfs", "sbin/mount.tarnex"}) {
        Bytes text = ReadFile(prefix + "/" + helper);
        EXPECT_TRUE(Contains(std::string(text.begin(), text.end()), "tarnex='" + prefix + "/bin/tarnex'")) << helper;
    }
    if (Installed("man")) {
        r = Sh("MANPATH=" + Q(prefix + "/share/man") + " man -w tarnex");
        EXPECT_EQ(r.out, prefix + "/share/man/man1/tarnex.1\n") << r.err;
        // The page is the program's own help: every command is in it.
        r = Sh("MANPATH=" + Q(prefix + "/share/man") + " MANWIDTH=100 man tarnex 2>/dev/null");
        for (const char *part : {"put IMAGE SRC", "format IMAGE NAME[,ID]", "mount IMAGE MOUNTPOINT", "NO_COLOR",
                                 "0x5C", "16 characters", "The image lock", "Durability", "Exit status", "EXAMPLES"})
            EXPECT_TRUE(Contains(r.out, part)) << part;
    }

    if (!Installed("cpack") || !Installed("dpkg-deb") || !Installed("dpkg-shlibdeps"))
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps is missing (scripts/install-deps installs dpkg-dev)";
    r = RunProgram("/usr/bin/cpack", {"--config", std::string(TARNEX_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB",
                                      "-B", Path("package"), "-D", "CPACK_PACKAGING_INSTALL_PREFIX=/usr"},
                   dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string deb;
    for (const auto &e : fs::directory_iterator(dir / "package"))
        if (e.path().extension() == ".deb")
            deb = e.path().string();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(fs::path(deb).filename().string().rfind("tarnex_1.0_", 0), 0u) << deb;
    r = RunProgram("/usr/bin/dpkg-deb", {"-c", deb}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : files)
        EXPECT_TRUE(Contains(r.out, std::string("./usr/") + (std::string(file).rfind("share/zsh", 0) == 0 ? "share/zsh/" : file)))
            << file << "\n" << r.out;
    r = RunProgram("/usr/bin/dpkg-deb", {"-f", deb, "Depends"}, dir);
    EXPECT_TRUE(Contains(r.out, "libfuse3-3")) << r.out;
    EXPECT_TRUE(Contains(r.out, "fuse3,") || Contains(r.out, "fuse3\n") || r.out.rfind("fuse3", 0) == 0) << r.out;
}

} // namespace
