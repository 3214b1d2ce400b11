#include "child_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer waits a second at every exit for threads to end; the
// handler's never do, and each run is a process that exits.
extern "C" const char *__tsan_default_options()
{
    return "atexit_sleep_ms=0";
}
#endif

ChildResult RunInChild(const std::function<std::string()> &body, unsigned seconds)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.status = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    std::fflush(nullptr); // what is buffered must not come out twice
    pid_t pid = fork();
    if (pid < 0) {
        result.status = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string out = body();
        for (size_t done = 0; done < out.size();) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                std::_Exit(3);
            done += size_t(n);
        }
        close(fds[1]);
        std::fflush(nullptr);
#if defined(__SANITIZE_THREAD__)
        std::exit(0); // ThreadSanitizer gives its exit code at exit
#else
        std::_Exit(0); // the address sanitizer stops at once when it finds a fault
#endif
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.finished = true;
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        result.status = sig == SIGALRM ? "the child hung (no end after " + std::to_string(seconds) + " s)"
                                       : "the child died of signal " + std::to_string(sig);
    } else {
        result.status = "the child exited with " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}
