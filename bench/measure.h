// Timing on a shared, noisy machine: the cases compared with each other take
// turns in every round, so that a slow moment falls on all of them alike, and
// each figure is the median of its rounds.
#ifndef TARNEX_BENCH_MEASURE_H
#define TARNEX_BENCH_MEASURE_H

#include <functional>
#include <vector>

namespace bench {

struct Case {
    std::function<void()> once;   // one operation
    std::function<void()> before = nullptr; // before each batch, untimed (may be empty)
};

struct Timing {
    int rounds = 9;
    double batchSeconds = 0.03; // one case's share of a round
};

// Seconds per operation of each case in each round, cases in the order given.
using Rounds = std::vector<double>;
std::vector<Rounds> Measure(const std::vector<Case> &cases, const Timing &timing);

double Median(Rounds values);
// The median over the rounds of b - a: a slow change of the machine's load
// falls on both sides of each difference alike.
double MedianDifference(const Rounds &a, const Rounds &b);
std::vector<double> Medians(const std::vector<Rounds> &cases);

// Keeps the compiler from dropping work whose result nobody reads.
inline void Touch(const void *p)
{
    asm volatile("" : : "r"(p) : "memory");
}

} // namespace bench

#endif
