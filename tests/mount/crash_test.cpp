// The mount killed with SIGKILL while a random workload creates, replaces,
// deletes and renames files on it. After every kill the image must be a
// sound disk (checked by the independent image reader: no file sector free
// in the BAM, none shared), every file settled before the kill must read
// back byte for byte, and the image must mount again and take new files.
//
// Settled: a file closed, then a sync of the mount (fsync of its folder)
// returned, and the file not touched since. The kill points are seeded:
// the kill comes after the n-th operation of the workload, while the next
// one is under way.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "image_check.h"
#include "mount_fixture.h"

namespace {

constexpr uint32_t kSeed = 1541;
constexpr int kKills = 24;
const char *const kNames[] = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"};

// What the workload knows of the disk: the files as they are now, as they
// were at the last sync, and the names changed since, whose state a kill
// leaves open.
struct Model {
    std::map<std::string, Bytes> files;
    std::map<std::string, Bytes> settled;
    std::set<std::string> touched;
};

// The files of an image by host name (the reader's names are as stored,
// letters in PETSCII case).
std::map<std::string, Bytes> FilesOf(const D64Image &disk)
{
    std::map<std::string, Bytes> files;
    for (const ImageFile &f : ImageFiles(disk)) {
        std::string name(f.name.begin(), f.name.end());
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        files[name] = f.data;
    }
    return files;
}

class CrashTest : public MountTest {
protected:
    std::mt19937 rng{kSeed};
    std::mutex lock;
    std::condition_variable progress;
    int done = 0; // operations completed in this round
    std::string failure; // what stopped the workload
    Model model;

    bool Failed(const std::string &what)
    {
        std::lock_guard<std::mutex> guard(lock);
        failure = what + ": " + std::strerror(errno);
        return false;
    }

    static size_t Below(std::mt19937 &r, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(r); }

    // One operation; false once the mount is gone (or anything failed).
    bool Operation(std::mt19937 &r)
    {
        auto below = [&](size_t n) { return Below(r, n); };
        std::string name = kNames[below(std::size(kNames))];
        size_t kind = below(20);
        if (kind < 9) { // create, or replace a file of that name
            Bytes data(below(6000));
            for (uint8_t &b : data)
                b = static_cast<uint8_t>(below(256));
            Touch({name});
            int fd = open(M(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return Failed("create " + name);
            size_t at = 0;
            while (at < data.size()) {
                size_t chunk = std::min(data.size() - at, 1 + below(3000));
                if (write(fd, data.data() + at, chunk) != static_cast<ssize_t>(chunk)) {
                    Failed("write " + name);
                    close(fd);
                    return false;
                }
                at += chunk;
            }
            if (close(fd) != 0)
                return Failed("close " + name);
            std::lock_guard<std::mutex> guard(lock);
            model.files[name] = data;
        } else if (kind < 13) { // delete
            Touch({name});
            if (unlink(M(name).c_str()) != 0)
                return (errno == ENOENT && !Has(name)) || Failed("unlink " + name);
            std::lock_guard<std::mutex> guard(lock);
            model.files.erase(name);
        } else if (kind < 18) { // rename, over another file or not
            std::string to = kNames[below(std::size(kNames))];
            Touch({name, to});
            if (rename(M(name).c_str(), M(to).c_str()) != 0)
                return (errno == ENOENT && !Has(name)) || Failed("rename " + name + " " + to);
            std::lock_guard<std::mutex> guard(lock);
            Bytes data = model.files[name];
            model.files.erase(name);
            model.files[to] = data;
        } else { // sync: every closed file is settled
            int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0)
                return Failed("open the folder");
            bool synced = fsync(fd) == 0 || Failed("fsync the folder");
            close(fd);
            if (!synced)
                return false;
            std::lock_guard<std::mutex> guard(lock);
            model.settled = model.files;
            model.touched.clear();
        }
        return true;
    }

    void Touch(std::initializer_list<std::string> names)
    {
        std::lock_guard<std::mutex> guard(lock);
        model.touched.insert(names.begin(), names.end());
    }

    bool Has(const std::string &name)
    {
        std::lock_guard<std::mutex> guard(lock);
        return model.files.count(name) != 0;
    }

    // The image after a kill: sound, with every settled file as it was.
    void CheckAfterKill(int round)
    {
        D64Image disk = D64Image::Load(Path("crash.d64"));
        std::vector<std::string> problems = CheckImage(disk, false);
        for (const std::string &p : problems)
            ADD_FAILURE() << "after kill " << round << ": " << p;
        std::map<std::string, Bytes> found = FilesOf(disk);
        for (const char *name : kNames) {
            if (model.touched.count(name))
                continue;
            auto want = model.settled.find(name);
            auto got = found.find(name);
            if (want == model.settled.end())
                EXPECT_TRUE(got == found.end()) << "after kill " << round << ": " << name << " came back";
            else if (got == found.end())
                ADD_FAILURE() << "after kill " << round << ": settled file " << name << " is missing";
            else
                EXPECT_TRUE(got->second == want->second) << "after kill " << round << ": " << name << " changed";
        }
        // What the image holds now is what the next round starts from.
        model.files = model.settled = found;
        model.touched.clear();
    }
};

TEST_F(CrashTest, AKilledMountLeavesASoundImageWithEverySettledFile)
{
    Formatted("crash.d64");
    for (int round = 1; round <= kKills && !HasFatalFailure(); round++) {
        Mount("crash.d64");
        if (HasFatalFailure())
            return;
        // Deleted entries stay as empty slots, taken again once the
        // directory is full: the rounds' creates go on without "$opt".
        int killAt = 1 + static_cast<int>(Below(rng, 120));
        std::mt19937 workload(static_cast<uint32_t>(rng()));
        {
            std::lock_guard<std::mutex> guard(lock);
            done = 0;
        }
        std::thread worker([&] {
            while (Operation(workload)) {
                std::lock_guard<std::mutex> guard(lock);
                done++;
                progress.notify_all();
            }
            std::lock_guard<std::mutex> guard(lock);
            done = -1; // stopped
            progress.notify_all();
        });
        bool stopped;
        {
            std::unique_lock<std::mutex> guard(lock);
            progress.wait(guard, [&] { return done >= killAt || done < 0; });
            stopped = done < 0;
        }
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        server = -1;
        worker.join();
        Sh("fusermount3 -u -z " + mnt);
        ASSERT_FALSE(stopped) << "round " << round << ": the workload failed before the kill: " << failure << "\n"
                              << Log();
        CheckAfterKill(round);
    }

    // Mounted once more, the disk takes a new file and ends cleanly, and
    // no temporary file of a killed commit is left beside the image.
    Mount("crash.d64");
    Bytes fresh = Pattern(3000, 7);
    WriteFile("fresh", fresh);
    Run("cp fresh " + M("fresh"));
    EXPECT_EQ(Unmount(), 0) << Log();
    D64Image disk = D64Image::Load(Path("crash.d64"));
    EXPECT_EQ(CheckImage(disk, false), std::vector<std::string>{});
    EXPECT_EQ(disk.ReadFile("fresh"), fresh);
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind(".crash.d64.tarnex-", 0), 0u) << entry.path();
}

} // namespace
