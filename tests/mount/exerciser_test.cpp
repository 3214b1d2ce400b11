// A random file exerciser in the manner of fsx: one file, seeded random
// reads, writes inside and past its end, truncates to random sizes, close
// and reopen, fsync and mapped reads, each checked against a copy of the
// file held in memory. It runs on a plain folder first, which shows that
// it asks only what every POSIX file system does, then on the mount.
#include <algorithm>
#include <random>

#include "mount_fixture.h"

namespace {

class FileExerciser {
public:
    FileExerciser(std::string path, uint32_t seed, size_t maxSize) : path_(std::move(path)), rng_(seed), maxSize_(maxSize)
    {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd_, 0) << path_ << ": " << std::strerror(errno);
    }
    ~FileExerciser()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    const Bytes &Copy() const { return copy_; }

    // Runs `operations` steps; stops at the first difference, which it
    // reports with the step and what it did.
    void Run(int operations)
    {
        for (step_ = 1; step_ <= operations && fd_ >= 0 && !::testing::Test::HasFailure(); step_++) {
            switch (Below(20)) {
            case 0: case 1: case 2: case 3: Read(); break;
            case 4: case 5: case 6: case 7: Write(Below(copy_.size() + 1)); break;
            case 8: case 9: Write(copy_.size() + 1 + Below(3000)); break; // past the end: a hole
            case 10: case 11: case 12: Truncate(); break;
            case 13: case 14: Reopen(); break;
            case 15: Below(3) == 0 ? Sync() : Read(); break;
            default: MappedRead(); break;
            }
            struct stat st;
            ASSERT_EQ(fstat(fd_, &st), 0) << What("fstat");
            ASSERT_EQ(static_cast<size_t>(st.st_size), copy_.size()) << What("size");
        }
    }

private:
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::string What(const std::string &operation) const
    {
        return "step " + std::to_string(step_) + ": " + operation + " (size " + std::to_string(copy_.size()) + ")";
    }

    void Read()
    {
        size_t offset = Below(copy_.size() + 600), length = 1 + Below(5000);
        Bytes got(length);
        ssize_t n = pread(fd_, got.data(), length, static_cast<off_t>(offset));
        std::string what = What("pread " + std::to_string(length) + " at " + std::to_string(offset));
        ASSERT_GE(n, 0) << what << ": " << std::strerror(errno);
        size_t expected = offset >= copy_.size() ? 0 : std::min(length, copy_.size() - offset);
        ASSERT_EQ(static_cast<size_t>(n), expected) << what;
        got.resize(expected);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), copy_.begin() + static_cast<ptrdiff_t>(std::min(offset, copy_.size()))))
            << what;
    }

    void Write(size_t offset)
    {
        size_t length = 1 + Below(4000);
        if (offset + length > maxSize_) {
            if (offset >= maxSize_)
                offset = Below(copy_.size() + 1);
            length = std::max<size_t>(1, std::min(length, maxSize_ - offset));
        }
        Bytes data(length);
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(Below(256));
        ssize_t n = pwrite(fd_, data.data(), length, static_cast<off_t>(offset));
        ASSERT_EQ(n, static_cast<ssize_t>(length))
            << What("pwrite " + std::to_string(length) + " at " + std::to_string(offset)) << ": " << std::strerror(errno);
        if (copy_.size() < offset + length)
            copy_.resize(offset + length, 0);
        std::copy(data.begin(), data.end(), copy_.begin() + static_cast<ptrdiff_t>(offset));
    }

    void Truncate()
    {
        // Now and then to the size it has, to nothing, or by a single byte.
        size_t sizes[] = {Below(maxSize_ + 1), copy_.size(), 0, copy_.size() + 1, copy_.size() > 0 ? copy_.size() - 1 : 0};
        size_t size = sizes[Below(10) < 6 ? 0 : 1 + Below(4)];
        ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(size)), 0) << What("ftruncate to " + std::to_string(size)) << ": "
                                                               << std::strerror(errno);
        copy_.resize(size, 0);
    }

    void Reopen()
    {
        ASSERT_EQ(close(fd_), 0) << What("close") << ": " << std::strerror(errno);
        fd_ = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0) << What("open") << ": " << std::strerror(errno);
    }

    void Sync() { ASSERT_EQ(fsync(fd_), 0) << What("fsync") << ": " << std::strerror(errno); }

    void MappedRead()
    {
        if (copy_.empty())
            return;
        void *map = mmap(nullptr, copy_.size(), PROT_READ, MAP_SHARED, fd_, 0);
        ASSERT_NE(map, MAP_FAILED) << What("mmap") << ": " << std::strerror(errno);
        size_t offset = Below(copy_.size()), length = std::min(copy_.size() - offset, 1 + Below(6000));
        const uint8_t *bytes = static_cast<const uint8_t *>(map);
        bool same = std::equal(bytes + offset, bytes + offset + length, copy_.begin() + static_cast<ptrdiff_t>(offset));
        munmap(map, copy_.size());
        ASSERT_TRUE(same) << What("mapped read of " + std::to_string(length) + " at " + std::to_string(offset));
    }

    std::string path_;
    std::mt19937 rng_;
    size_t maxSize_;
    int fd_ = -1;
    Bytes copy_;
    int step_ = 0;
};

constexpr uint32_t kSeeds[] = {1, 20261221};
constexpr int kOperations = 2000;
// A few files of this size fit on the disk, and shortening one rewrites it.
constexpr size_t kMaxSize = 40000;

class ExerciserOnAFolder : public ToolTest {};

TEST_F(ExerciserOnAFolder, EveryOperationMatchesTheCopy)
{
    for (uint32_t seed : kSeeds) {
        FileExerciser fsx(Path("file" + std::to_string(seed)), seed, kMaxSize);
        fsx.Run(kOperations);
        EXPECT_EQ(ReadFile("file" + std::to_string(seed)), fsx.Copy()) << "seed " << seed;
    }
}

TEST_F(MountTest, ExerciserMatchesTheCopyAndTheImageHoldsItAfterTheUnmount)
{
    std::string image = Formatted("disk.d64");
    Mount(image);
    std::map<std::string, Bytes> copies;
    for (uint32_t seed : kSeeds) {
        std::string name = "file" + std::to_string(seed % 100000);
        FileExerciser fsx(M(name), seed, kMaxSize);
        fsx.Run(kOperations);
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
        copies[name] = fsx.Copy();
    }
    EXPECT_EQ(Unmount(), 0) << Log();
    D64Image disk = D64Image::Load(Path(image));
    for (const auto &[name, copy] : copies)
        EXPECT_EQ(disk.ReadFile(name), copy) << name;
    ExpectConsistent(image);
}

} // namespace
