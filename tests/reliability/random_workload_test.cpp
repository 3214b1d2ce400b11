// The model-checked random workload: a few thousand operations through
// packets for each of a few fixed seeds (and one from the environment, for
// scripts/soak), every answer and every read compared with the model, the
// disk checked for soundness and against the model after every write-back,
// and the handler's memory back where it was once the disks are gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include <host/host.h>

#include "handler_harness.h"
#include "operations.h"
#include "workload.h"

namespace {

class Seeded : public Choices {
public:
    explicit Seeded(uint32_t seed) : random_(seed) {}
    uint32_t Below(uint32_t n) override { return uint32_t(random_() % n); }

private:
    std::mt19937 random_;
};

uint32_t FromEnvironment(const char *name, uint32_t fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? uint32_t(std::strtoul(value, nullptr, 10)) : fallback;
}

void RunSeed(uint32_t seed, uint32_t operations)
{
    struct HostHandler *handler = StartHandler();
    ASSERT_EQ(handler->hh_Res1, DOSTRUE);
    Quiesce(handler);
    HostMemStats baseline = HandlerMemory(handler);
    Workload w(handler, TestUnit());
    Seeded choices(seed);
    ASSERT_TRUE(w.InsertNew(0, "alpha")) << w.Divergence();
    // Odd seeds swap between two disks of one name, told apart by their IDs.
    if (seed % 2)
        w.Prepare(1, "alpha", "TW");
    else
        w.Prepare(1, "beta");
    uint32_t done = 0;
    while (done < operations && RandomOperation(w, choices))
        done++;
    ASSERT_TRUE(w.Ok()) << "seed " << seed << ", operation " << done << ": " << w.Divergence()
                        << "\nlast operations:" << w.History();
    ASSERT_TRUE(w.Finish()) << "seed " << seed << ", at the end: " << w.Divergence();
    EXPECT_EQ(HandlerMemory(handler).hms_LiveBytes, baseline.hms_LiveBytes) << "seed " << seed;
    std::printf("seed %u: %u operations, %llu packets checked\n", seed, done,
                static_cast<unsigned long long>(w.Operations()));
}

class RandomWorkload : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomWorkload, MatchesTheModel)
{
    RunSeed(GetParam(), 3000);
}

// After the first three, seeds that scripts/soak found failing (each within
// its first 1000 operations).
INSTANTIATE_TEST_SUITE_P(Seeds, RandomWorkload, ::testing::Values(1u, 2u, 3u, 905078397u, 727143715u));

// scripts/soak sets TARNEX_SEED and TARNEX_OPERATIONS.
TEST(RandomWorkloadSoak, SeedFromTheEnvironment)
{
    RunSeed(FromEnvironment("TARNEX_SEED", 4), FromEnvironment("TARNEX_OPERATIONS", 3000));
}

} // namespace
