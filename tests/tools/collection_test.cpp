// Commands over collections of images: catalog, find, dupes and the reading
// commands given several images, over a made collection of a few hundred
// disks with damaged and foreign ones, archives, compressed images and
// links; the same output for every number of workers; the progress line on
// a terminal only; Ctrl-C.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "d64_image.h"
#include "image_lock.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDisks = 240;

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Sha256(const Bytes &bytes)
{
    struct sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, bytes.size(), bytes.data());
    uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(&c, sizeof d, d);
    char hex[2 * SHA256_DIGEST_SIZE + 1];
    for (size_t i = 0; i < sizeof d; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

Bytes Common()
{
    Bytes b(300);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

// Disk n: named "disk n", ID n % 100, with "fn" (its own bytes) and
// "common" (the same bytes on every disk).
D64Image Disk(int n)
{
    D64Image d;
    char id[3];
    std::snprintf(id, sizeof id, "%02d", n % 100);
    d.Format("disk " + std::to_string(n), D64Image::Bytes{uint8_t(id[0]), uint8_t(id[1])});
    d.AddFile("f" + std::to_string(n), Text("own " + std::to_string(n)));
    d.AddFile("common", Common(), D64Image::kClosed | D64Image::kSeq);
    return d;
}

Bytes Image(const D64Image &d)
{
    return d.Data();
}

// A zip or a gzip-compressed tar of (member name, bytes).
void WriteArchive(const fs::path &path, bool zip, const std::vector<std::pair<std::string, Bytes>> &members)
{
    struct archive *a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto &[name, bytes] : members) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

void WriteGzip(const fs::path &path, const Bytes &bytes)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry *e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

class CollectionTest : public ToolTest {
protected:
    // The images the collection holds, by the path the commands name them.
    std::vector<std::string> images;
    std::string damaged = "top/damaged.d64";

    void MakeCollection()
    {
        fs::create_directories(dir / "top/sub/deeper");
        fs::create_directories(dir / "elsewhere");
        for (int n = 0; n < kDisks; n++) {
            std::string path = (n % 3 == 0 ? "top/sub/" : n % 3 == 1 ? "top/" : "top/sub/deeper/") + std::string("d") +
                               std::to_string(n) + ".d64";
            WriteFile(path, Image(Disk(n)));
            images.push_back(path);
        }
        D64Image broken = Disk(1000);
        broken.AddBrokenEntry("broken");
        WriteFile(damaged, Image(broken));
        Bytes noise(D64Image::kImageSize);
        uint32_t x = 99;
        for (uint8_t &b : noise)
            b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        WriteFile("top/foreign.d64", noise);
        WriteFile("top/short.D64", Bytes(100));
        WriteFile("top/notes.txt", Text("not an image"));
        // A 40-track disk, by the tool, on its own and in the zip.
        Ok({"format", "--tracks", "40", "top/forty.d64", "forty,40"});
        WriteFile("beyond", Pattern(700 * 254));
        Ok({"put", "top/forty.d64", "beyond"});
        WriteArchive(dir / "top/games.zip", true,
                     {{"a.d64", Image(Disk(1001))}, {"sub/B.D64", Image(Disk(1002))}, {"readme.txt", Text("hi")},
                      {"forty.d64", ReadFile("top/forty.d64")}});
        WriteArchive(dir / "top/set.tar.gz", false, {{"y.d64", Image(Disk(1004))}, {"x.d64", Image(Disk(1003))}});
        WriteGzip(dir / "top/z.d64.gz", Image(Disk(1005)));
        WriteFile("elsewhere/real.d64", Image(Disk(1006)));
        fs::create_symlink("../elsewhere/real.d64", dir / "top/link.d64");
        fs::create_symlink("../elsewhere", dir / "top/linkdir");
        fs::create_symlink("nowhere.d64", dir / "top/dangling.d64");
        for (const char *extra : {"top/damaged.d64", "top/foreign.d64", "top/short.D64", "top/forty.d64",
                                  "top/games.zip//forty.d64", "top/games.zip//a.d64",
                                  "top/games.zip//sub/B.D64", "top/set.tar.gz//x.d64", "top/set.tar.gz//y.d64",
                                  "top/z.d64.gz", "top/link.d64"})
            images.push_back(extra);
        std::sort(images.begin(), images.end());
    }

    // The value of a JSON line's string member.
    static std::string Member(const std::string &line, const std::string &key)
    {
        std::string head = "\"" + key + "\": \"";
        size_t at = line.find(head);
        if (at == std::string::npos)
            return "";
        at += head.size();
        return line.substr(at, line.find('"', at) - at);
    }
};

TEST_F(CollectionTest, CatalogIsTheSameInPathOrderForEveryNumberOfWorkers)
{
    MakeCollection();
    ToolResult one = Tarnex({"catalog", "--json", "-j1", "top"});
    // A damaged, a foreign and a short image, and a dangling link, failed.
    EXPECT_EQ(one.status, 1);
    EXPECT_TRUE(Contains(one.err, "tarnex: catalog: top/dangling.d64: a dangling symbolic link")) << one.err;
    std::vector<std::string> lines = Lines(one.out);
    ASSERT_EQ(lines.size(), images.size()) << one.out;
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(Member(lines[i], "image"), images[i]);
    for (const char *jobs : {"-j3", "-j16"}) {
        ToolResult r = Tarnex({"catalog", "--json", jobs, "top"});
        EXPECT_EQ(r.out, one.out) << jobs;
        EXPECT_EQ(r.err, one.err) << jobs;
        EXPECT_EQ(r.status, one.status) << jobs;
    }

    auto line = [&](const std::string &image) {
        auto it = std::find(images.begin(), images.end(), image);
        return it == images.end() ? std::string() : lines[static_cast<size_t>(it - images.begin())];
    };
    // Every field of a sound disk, its files as dir --json has them.
    std::string dirJson = Ok({"dir", "--json", "top/d1.d64"});
    dirJson.erase(std::remove(dirJson.begin(), dirJson.end(), '\n'), dirJson.end());
    EXPECT_EQ(line("top/d1.d64"),
              "{\"image\": \"top/d1.d64\", \"name\": \"disk 1\", \"petscii\": \"4449534b2031\", \"state\": \"read-write\", \"used\": 22, "
              "\"free\": 661, \"blocks\": 683, \"files\": " +
                  dirJson + ", \"damaged\": 0, \"soft_errors\": 0, \"disk_id\": \"01\", \"tracks\": 35, "
                            "\"check\": \"consistent\"}");
    // The damaged disk's state is the first problem check reports.
    ToolResult check = Tarnex({"check", damaged});
    EXPECT_EQ(check.status, 1);
    std::string problem, first = Lines(check.out).at(0);
    for (char c : first)
        problem += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_TRUE(Contains(line(damaged), "\"check\": \"" + problem + "\"}")) << line(damaged);
    EXPECT_TRUE(Contains(line(damaged), "\"damaged\": 1")) << line(damaged);
    EXPECT_TRUE(Contains(line("top/foreign.d64"), "\"error\": \"not a 1541 disk")) << line("top/foreign.d64");
    EXPECT_TRUE(Contains(line("top/short.D64"), "\"error\": \"100 bytes is not the size")) << line("top/short.D64");
    // Inside archives, compressed, and through a link to a file.
    EXPECT_TRUE(Contains(line("top/games.zip//sub/B.D64"), "\"name\": \"disk 1002\"")) << line("top/games.zip//sub/B.D64");
    EXPECT_TRUE(Contains(line("top/set.tar.gz//x.d64"), "\"name\": \"disk 1003\""));
    EXPECT_TRUE(Contains(line("top/z.d64.gz"), "\"name\": \"disk 1005\""));
    EXPECT_TRUE(Contains(line("top/link.d64"), "\"name\": \"disk 1006\""));
    // 40 tracks, the file reaching past track 35.
    for (const char *forty : {"top/forty.d64", "top/games.zip//forty.d64"})
        EXPECT_TRUE(Contains(line(forty), "\"blocks\": 768, \"files\": [{\"name\": \"beyond\", \"petscii\": \"4245594f4e44\", \"bytes\": 177800, "
                                          "\"blocks\": 700") &&
                    Contains(line(forty), "\"disk_id\": \"40\", \"tracks\": 40, \"check\": \"consistent\""))
            << line(forty);
    // Nothing through the link to a folder.
    EXPECT_FALSE(Contains(one.out, "linkdir"));
}

TEST_F(CollectionTest, CatalogLinesFindAndDupes)
{
    MakeCollection();
    EXPECT_EQ(Lines(Tarnex({"catalog", "--quiet", "top"}).out).at(static_cast<size_t>(
                  std::find(images.begin(), images.end(), "top/d1.d64") - images.begin())),
              "top/d1.d64: \"disk 1\" 01, 35 tracks, 661 blocks free, consistent, 2 files: \"f1\" PRG 1, "
              "\"common\" SEQ 2");

    // Case as the handler ignores it, ? and [...], in archives too.
    ToolResult found = Tarnex({"find", "F10?", "top"});
    EXPECT_EQ(found.status, 1); // the images that cannot be read
    std::vector<std::string> expected;
    for (int n = 100; n < 110; n++)
        expected.push_back((n % 3 == 0 ? "top/sub/" : n % 3 == 1 ? "top/" : "top/sub/deeper/") + std::string("d") +
                           std::to_string(n) + ".d64: f" + std::to_string(n) + "  PRG  1");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Lines(found.out), expected);
    EXPECT_TRUE(Contains(found.err, "tarnex: find: top/foreign.d64: not a 1541 disk")) << found.err;

    std::string common = Sha256(Common());
    ToolResult hashed = Tarnex({"find", "--json", "--hash", "[b-d]OMMON", "top/games.zip", "top/d1.d64"});
    EXPECT_EQ(hashed.out, "{\"image\": \"top/d1.d64\", \"name\": \"common\", \"petscii\": \"434f4d4d4f4e\", \"bytes\": 300, \"blocks\": 2, \"type\": "
                          "\"SEQ\", \"locked\": false, \"closed\": true, \"sha256\": \"" + common + "\"}\n"
                          "{\"image\": \"top/games.zip//a.d64\", \"name\": \"common\", \"petscii\": \"434f4d4d4f4e\", \"bytes\": 300, \"blocks\": 2, "
                          "\"type\": \"SEQ\", \"locked\": false, \"closed\": true, \"sha256\": \"" + common + "\"}\n"
                          "{\"image\": \"top/games.zip//sub/B.D64\", \"name\": \"common\", \"petscii\": \"434f4d4d4f4e\", \"bytes\": 300, \"blocks\": "
                          "2, \"type\": \"SEQ\", \"locked\": false, \"closed\": true, \"sha256\": \"" + common + "\"}\n");
    EXPECT_EQ(hashed.status, 0) << hashed.err;

    // One group: "common" everywhere; each "fN" is on one disk only, and
    // two copies on one disk are no group.
    D64Image twice = Disk(2000);
    twice.AddFile("again", Text("own 2000"));
    fs::create_directories(dir / "twice");
    fs::create_directories(dir / "other");
    WriteFile("twice/t.d64", Image(twice));
    ToolResult dupes = Tarnex({"dupes", "top/games.zip", "top/set.tar.gz", "twice"});
    EXPECT_EQ(dupes.status, 0) << dupes.err;
    EXPECT_EQ(dupes.out, common + "\ntop/games.zip//a.d64: common\ntop/games.zip//sub/B.D64: common\n"
                                   "top/set.tar.gz//x.d64: common\ntop/set.tar.gz//y.d64: common\ntwice/t.d64: common\n");
    WriteFile("other/o.d64", Image(Disk(2000)));
    ToolResult json = Tarnex({"dupes", "--json", "twice", "other"});
    EXPECT_EQ(Lines(json.out).size(), 2u) << json.out;
    EXPECT_TRUE(Contains(json.out, "{\"sha256\": \"" + Sha256(Text("own 2000")) +
                                       "\", \"bytes\": 8, \"files\": [{\"image\": \"other/o.d64\", \"name\": \"f2000\"}, "
                                       "{\"image\": \"twice/t.d64\", \"name\": \"f2000\"}, {\"image\": \"twice/t.d64\", "
                                       "\"name\": \"again\"}]}"))
        << json.out;
}

// A listing reads of the image file only what it needs as it goes: it is the
// listing of the same disk read in one go (compressed), for a directory that
// runs from track 18 to the first and the last sectors of the disk, a bad
// sector in a file and one in the directory, and a 40-track disk with an
// error table; several images in one call each list their own disk.
TEST_F(CollectionTest, AListingReadAsItGoesIsTheListingOfTheWholeDisk)
{
    D64Image spread = Disk(7);
    spread.AppendDirSector(1, 0);
    spread.AppendDirSector(35, 16);
    for (int i = 0; i < 20; i++)
        spread.AddFile("more" + std::to_string(i), Text("more"));
    ASSERT_EQ(spread.Find("more19").sector.track, 35);
    D64Image badFile = Disk(8);
    D64Image::Entry f8 = badFile.Find("f8");
    badFile.SetErrorCode(f8.first.track, f8.first.sector, 5);
    D64Image badDir = Disk(9);
    badDir.SetErrorCode(18, 1, 5);
    Ok({"format", "--tracks", "40", "forty.d64", "forty,40"});
    WriteFile("beyond", Pattern(700 * 254));
    Ok({"put", "forty.d64", "beyond"});
    Bytes forty = ReadFile("forty.d64");
    ASSERT_EQ(forty.size(), 768u * 256);
    forty.resize(768u * 257, 1); // a table, one bad block on track 40
    forty[768u * 256 + 760] = 5;

    auto withTable = [](const D64Image &d) {
        Bytes bytes = d.Data();
        bytes.insert(bytes.end(), d.ErrorTable().begin(), d.ErrorTable().end());
        return bytes;
    };
    std::vector<std::pair<std::string, Bytes>> disks = {{"badfile.d64", withTable(badFile)},
                                                        {"baddir.d64", withTable(badDir)},
                                                        {"forty.d64", forty},
                                                        {"spread.d64", Image(spread)}};
    std::string several;
    for (const auto &[name, bytes] : disks) {
        SCOPED_TRACE(name);
        WriteFile(name, bytes);
        WriteGzip(dir / (name + ".gz"), bytes);
        ToolResult lazy = Tarnex({"ls", name});
        ToolResult whole = Tarnex({"ls", name + ".gz"});
        EXPECT_EQ(lazy.out, whole.out);
        EXPECT_EQ(lazy.status, whole.status);
        EXPECT_EQ(lazy.status, name == "baddir.d64" ? 1 : 0) << lazy.err;
        std::string err = whole.err;
        for (size_t at; (at = err.find(name + ".gz")) != std::string::npos;)
            err.replace(at, name.size() + 3, name);
        EXPECT_EQ(lazy.err, err);
        if (name != "baddir.d64")
            several += (several.empty() ? "" : "\n") + ("==> " + name + " <==\n") + lazy.out;
    }
    EXPECT_TRUE(Contains(several, "\"more19\"")) << several;
    EXPECT_TRUE(Contains(several, "\"beyond\"")) << several;
    EXPECT_EQ(Ok({"ls", "badfile.d64", "forty.d64", "spread.d64"}), several);
}

TEST_F(CollectionTest, ReadingCommandsTakeSeveralImagesAndMembers)
{
    MakeCollection();
    std::string dirOne = Ok({"dir", "top/d1.d64"});
    EXPECT_EQ(Ok({"dir", "top/d1.d64", "top/games.zip//a.d64"}),
              "==> top/d1.d64 <==\n" + dirOne + "\n==> top/games.zip//a.d64 <==\n" + Ok({"dir", "top/games.zip//a.d64"}));
    // An archive as an operand is its images.
    std::vector<std::string> info = Lines(Ok({"info", "--json", "top/set.tar.gz", "top/z.d64.gz"}));
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(Member(info[0], "image"), "top/set.tar.gz//x.d64");
    EXPECT_EQ(Member(info[2], "image"), "top/z.d64.gz");
    EXPECT_EQ(Member(info[2], "state"), "write-protected");
    ToolResult checks = Tarnex({"check", "top/d1.d64", damaged});
    EXPECT_EQ(checks.status, 1);
    EXPECT_TRUE(Contains(checks.out, "==> top/d1.d64 <==\ntop/d1.d64: consistent\n\n==> " + damaged + " <==\n"))
        << checks.out;
    // Messages name the image they are about.
    ToolResult listed = Tarnex({"dir", "top/d1.d64", damaged});
    EXPECT_EQ(listed.status, 1);
    EXPECT_TRUE(Contains(listed.err, "tarnex: dir: " + damaged + ": \"broken\": cannot be read")) << listed.err;
    ToolResult missing = Tarnex({"dir", "--json", "top/d1.d64", "top/games.zip//nothing.d64"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.out, "{\"image\": \"top/games.zip//nothing.d64\", \"error\": \"the archive holds no "
                                      "image of that name\"}"))
        << missing.out;

    // A member is only read.
    Bytes zip = ReadFile("top/games.zip");
    WriteFile("new", Text("new"));
    for (const char *image : {"top/games.zip//a.d64", "top/z.d64.gz"}) {
        ToolResult r = Tarnex({"put", image, "new"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.err, std::string("tarnex: put: ") + image + ": a ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "is only read")) << r.err;
    }
    EXPECT_EQ(ReadFile("top/games.zip"), zip);
}

// Runs the tool with standard error on a pipe (as the tests' runner does)
// and, under tmux, on a terminal.
TEST_F(CollectionTest, TheProgressLineIsOnATerminalOnly)
{
    fs::create_directories(dir / "few");
    for (int n = 0; n < 30; n++)
        WriteFile("few/d" + std::to_string(n) + ".d64", Image(Disk(n)));
    ToolResult piped = Tarnex({"catalog", "few"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_FALSE(Contains(piped.err, " of ")) << piped.err;
    EXPECT_TRUE(piped.err.empty()) << piped.err;

    if (system("command -v tmux >/dev/null") != 0)
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    std::string socket = Path("tmux.socket");
    auto tmux = [&](const std::string &args) {
        return system(("tmux -S " + ShellQuoted(socket) + " " + args + " 2>/dev/null").c_str());
    };
    std::string run = "cd " + ShellQuoted(dir.string()) + " && " + ShellQuoted(TARNEX_TOOL) +
                      " catalog few > out.txt; echo status $? >> out.txt; tmux -S " + ShellQuoted(socket) +
                      " wait-for -S done; cat";
    ASSERT_EQ(tmux("-f /dev/null new-session -d -s p -x 100 -y 10 " + ShellQuoted("sh -c " + ShellQuoted(run))), 0);
    ASSERT_EQ(tmux("wait-for done"), 0);
    ASSERT_EQ(tmux("capture-pane -p -t p > " + ShellQuoted(Path("screen.txt"))), 0);
    tmux("kill-server");
    Bytes screen = ReadFile("screen.txt");
    EXPECT_TRUE(Contains(std::string(screen.begin(), screen.end()), "30 of 30 images"))
        << std::string(screen.begin(), screen.end());
    // The results are the same.
    EXPECT_EQ(ReadFile("out.txt"), Text(piped.out + "status 0\n"));
}

TEST_F(CollectionTest, AnImageThatStallsItsWorkerIsReportedAndTheRunGoesOn)
{
    fs::create_directories(dir / "few");
    for (int n = 0; n < 5; n++)
        WriteFile("few/d" + std::to_string(n) + ".d64", Image(Disk(n)));
    // Another program changes d2.d64 for longer than an image may take: its
    // worker waits for the lock until it is ended, and one worker serves
    // the images after it.
    std::string error;
    tarnex::ImageLockRequest request;
    request.exclusive = true;
    auto held = tarnex::ImageLock::Take(Path("few/d2.d64"), request, &error);
    ASSERT_TRUE(held) << error;
    ToolResult r = Tarnex({"catalog", "--json", "-j1", "--timeout=2", "--wait=600", "few"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[2], "{\"image\": \"few/d2.d64\", \"error\": \"given up after 2 seconds (--timeout)\"}");
    for (size_t i : {0u, 1u, 3u, 4u})
        EXPECT_TRUE(Contains(lines[i], "\"name\": \"disk " + std::to_string(i) + "\"")) << lines[i];
}

TEST_F(CollectionTest, CtrlCStopsTheRunWithStatus130)
{
    MakeCollection();
    // Standard output on a small pipe that is not read past its first bytes,
    // so that the run cannot end before the signal comes.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = TARNEX_TOOL, command = "catalog", json = "--json", top = Path("top");
    char *argv[] = {program.data(), command.data(), json.data(), top.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char first[64];
    ASSERT_GT(read(out[0], first, sizeof first), 0);
    kill(pid, SIGINT);
    char rest[4096];
    while (read(out[0], rest, sizeof rest) > 0) {
    }
    close(out[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Nothing left behind beside the images.
    for (const auto &e : fs::recursive_directory_iterator(dir / "top"))
        EXPECT_FALSE(Contains(e.path().filename().string(), "tarnex")) << e.path();
}

} // namespace

// A disk name that shows escapes is longer than the listing's columns: the
// ID comes from the disk, not from where the listing would have it.
TEST_F(CollectionTest, TheDiskIdOfANameWithGraphicsIsTheDisks)
{
    Ok({"format", "art.d64", "~a1~a2 art,~b1x"});
    ToolResult catalog = Tarnex({"catalog", "--json", "art.d64"});
    EXPECT_EQ(catalog.status, 0) << catalog.err;
    EXPECT_EQ(Member(catalog.out, "disk_id"), "~b1x") << catalog.out;
    EXPECT_EQ(Member(catalog.out, "name"), "~a1~a2 art") << catalog.out;
}
