/*
 * Prints each figure as one tab-separated line on standard output. Figure and Compared both end in
 * Row, which keeps the number of fields the same by leaving unused ones empty.
 */
#include "report.h"

#include <cstdio>

namespace bench {

namespace {

void Row(const std::string &section, const std::string &name, double value, const std::string &unit,
         const std::string &ratio, const std::string &against, const std::string &goal, const std::string &verdict)
{
    std::printf("%s\t%s\t%.6g\t%s\t%s\t%s\t%s\t%s\n", section.c_str(), name.c_str(), value, unit.c_str(),
                ratio.c_str(), against.c_str(), goal.c_str(), verdict.c_str());
    // Output to a pipe is buffered in blocks; flushing shows each row while later cases still run.
    std::fflush(stdout);
}

} // namespace

void Figure(const std::string &section, const std::string &name, double value, const std::string &unit)
{
    Row(section, name, value, unit, "", "", "", "");
}

void Compared(const std::string &section, const std::string &name, double value, const std::string &unit,
              double ratio, const std::string &against, const std::string &goal, double limit)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", ratio);
    // A ratio equal to the limit is met. Without a goal the limit is ignored.
    Row(section, name, value, unit, text, against, goal, goal.empty() ? "" : ratio <= limit ? "met" : "missed");
}

} // namespace bench
