// Runs a piece of a test in a child process of its own, so that each run
// gets a handler (and a HandlerState) of its own. The child must be forked
// before the test process starts any thread.
#ifndef TARNEX_TEST_CHILD_PROCESS_H
#define TARNEX_TEST_CHILD_PROCESS_H

#include <functional>
#include <string>

struct ChildResult {
    bool finished = false; // the body returned and the process exited with 0
    std::string output;    // what the body returned
    std::string status;    // how the child ended, when it did not finish
};

// Forks, runs `body` in the child with an alarm of `seconds`, and exits the
// child normally (so that the sanitizers' exit checks run there).
ChildResult RunInChild(const std::function<std::string()> &body, unsigned seconds);

#endif
