// Runs of the command line tool for the server's requests: one process per
// command, each with a handler of its own (a program runs one drive).
#ifndef TARNEX_SERVE_WORKER_H
#define TARNEX_SERVE_WORKER_H

#include <string>
#include <vector>

#include <exec/types.h>

namespace tarnex {

struct ToolRun {
    int status = -1;    // the exit status; -1 when it did not exit
    std::string output; // its standard output
    LONG code = 0;      // its failure (serve.h)
    std::string error;
};

// The program to run for the tool: this one. Call once at the start.
bool FindTool(std::string *error);
// At most `count` runs at once; the others wait their turn.
void LimitToolRuns(unsigned count);

// `tarnex WORDS...` in the folder `cwd`, with `input` on its standard input.
ToolRun RunTool(const std::string &cwd, const std::vector<std::string> &words, const std::string &input = "");

} // namespace tarnex

#endif
