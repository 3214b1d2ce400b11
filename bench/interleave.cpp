// Times commands against each other in turn: each round runs every command
// once, so that whatever else the machine does at a moment weighs on all of
// them alike (a run of one command after another lets a busy minute fall on
// one side only), and in an order of its own (shuffled, the same every
// time the program runs), so that no command always follows the same heavy
// one. Prints each command's median wall time in seconds, one line each, in
// the order given.
//
//   tarnex_interleave ROUNDS WARMUP PREPARE COMMAND [PREPARE COMMAND...]
//
// A PREPARE runs untimed before each run of its COMMAND ("" for none). Both
// are split into words as a shell would split them (quotes and backslashes;
// nothing is expanded) and run directly, in the current folder, with their
// output thrown away. A run that fails stops the whole with its command named.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// The words of `text`; false when a quote is left open.
bool SplitWords(const std::string &text, std::vector<std::string> *words)
{
    words->clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (c == '\\' && i + 1 < text.size() && (quote == 0 || std::strchr("\"\\$`", text[i + 1]))) {
            word += text[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words->push_back(word);
    return quote == 0;
}

double Now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs the words as a program with no output; true when it exits with 0.
bool Run(const std::vector<std::string> &words, const posix_spawn_file_actions_t *quiet)
{
    std::vector<char *> argv;
    for (const std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], quiet, nullptr, argv.data(), environ) != 0)
        return false;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || (argc - 3) % 2 != 0) {
        std::fprintf(stderr, "usage: tarnex_interleave ROUNDS WARMUP PREPARE COMMAND [PREPARE COMMAND...]\n");
        return 2;
    }
    int rounds = std::atoi(argv[1]);
    int warmup = std::atoi(argv[2]);
    if (rounds < 1 || warmup < 0) {
        std::fprintf(stderr, "tarnex_interleave: ROUNDS must be at least 1, WARMUP at least 0\n");
        return 2;
    }
    struct Job {
        std::string text;
        std::vector<std::string> prepare, command;
        std::vector<double> seconds;
    };
    std::vector<Job> jobs;
    for (int i = 3; i < argc; i += 2) {
        Job job;
        job.text = argv[i + 1];
        if (!SplitWords(argv[i], &job.prepare) || !SplitWords(argv[i + 1], &job.command) || job.command.empty()) {
            std::fprintf(stderr, "tarnex_interleave: cannot split \"%s\" / \"%s\" into words\n", argv[i], argv[i + 1]);
            return 2;
        }
        jobs.push_back(std::move(job));
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffle(1541);
    for (int round = 0; round < warmup + rounds; round++) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t index : order) {
            Job &job = jobs[index];
            if (!job.prepare.empty() && !Run(job.prepare, &quiet)) {
                std::fprintf(stderr, "tarnex_interleave: the preparation of \"%s\" failed\n", job.text.c_str());
                return 1;
            }
            double start = Now();
            bool ok = Run(job.command, &quiet);
            double took = Now() - start;
            if (!ok) {
                std::fprintf(stderr, "tarnex_interleave: \"%s\" failed\n", job.text.c_str());
                return 1;
            }
            if (round >= warmup)
                job.seconds.push_back(took);
        }
    }
    for (Job &job : jobs) {
        std::sort(job.seconds.begin(), job.seconds.end());
        size_t n = job.seconds.size();
        double median = n % 2 ? job.seconds[n / 2] : (job.seconds[n / 2 - 1] + job.seconds[n / 2]) / 2;
        std::printf("%.9f\n", median);
    }
    return 0;
}
