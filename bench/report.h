// The figures as rows that scripts/bench puts into its table: one line each,
// fields separated by tabs: section, name, value, unit, ratio, what the ratio
// compares with, goal, verdict.
#ifndef TARNEX_BENCH_REPORT_H
#define TARNEX_BENCH_REPORT_H

#include <string>

namespace bench {

// A figure on its own.
void Figure(const std::string &section, const std::string &name, double value, const std::string &unit);

// A figure with the ratio of its time to the time of `against` (below 1:
// faster), and the goal for that ratio if there is one.
void Compared(const std::string &section, const std::string &name, double value, const std::string &unit,
              double ratio, const std::string &against, const std::string &goal = "", double limit = 0);

} // namespace bench

#endif
