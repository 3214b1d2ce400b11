/*
 * Times cases in batches large enough for the clock to resolve. Measure first fixes a batch size
 * for each case, then runs one batch of every case per round, so index r in each result belongs to
 * the same round. MedianDifference relies on that pairing.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Run(const Case &c, long count)
{
    if (c.before)
        c.before();
    Clock::time_point start = Clock::now();
    for (long i = 0; i < count; i++)
        c.once();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Operations that fill a batch, found by doubling; this also warms the case up.
long BatchSize(const Case &c, double seconds)
{
    long count = 1;
    for (;;) {
        double took = Run(c, count);
        // With a 0.03 s batch, doubling stops at 0.0075 s. If 64 operations took 0.01 s, the batch
        // becomes 64 * 0.03 / 0.01 = 192. An operation slower than the whole batch still gets a
        // count of 1.
        if (took >= seconds / 4)
            return std::max(1L, static_cast<long>(static_cast<double>(count) * seconds / took));
        count *= 2;
    }
}

} // namespace

std::vector<Rounds> Measure(const std::vector<Case> &cases, const Timing &timing)
{
    std::vector<long> sizes;
    for (const Case &c : cases)
        sizes.push_back(BatchSize(c, timing.batchSeconds));
    std::vector<Rounds> perOp(cases.size());
    for (int round = 0; round < timing.rounds; round++)
        for (size_t i = 0; i < cases.size(); i++)
            perOp[i].push_back(Run(cases[i], sizes[i]) / static_cast<double>(sizes[i]));
    return perOp;
}

double Median(Rounds values)
{
    // Sorts a copy, so the caller's rounds keep their order. At least one value is required.
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianDifference(const Rounds &a, const Rounds &b)
{
    Rounds differences;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        differences.push_back(b[i] - a[i]);
    return Median(differences);
}

std::vector<double> Medians(const std::vector<Rounds> &cases)
{
    std::vector<double> result;
    for (const Rounds &c : cases)
        result.push_back(Median(c));
    return result;
}

} // namespace bench
