// The read-error requester as the tool puts it to a person on a terminal.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "requester.h"

using namespace tarnex;

namespace {

// The answer to the requester given `typed` as the person's input, and
// what the person saw.
LONG Ask(const std::string &typed, std::string *shown)
{
    std::FILE *in = fmemopen(const_cast<char *>(typed.data()), typed.size(), "r");
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    ReadErrorRequest r{"TARNEX Error",
                       "Volume games has a\nread/write error on\ntrack 18, sector 1.",
                       {"Retry", "Ignore", "Ignore All", "Abort All"}};
    LONG answer = TerminalRequester(in, out)(r);
    std::fclose(in);
    std::fclose(out);
    *shown = std::string(text, size);
    std::free(text);
    return answer;
}

} // namespace

TEST(TerminalRequester, AnswersAsTheGadgetsDo)
{
    struct Case {
        const char *typed;
        LONG answer;
    } cases[] = {
        {"1\n", kAnswerRetry},          {"2\n", kAnswerIgnore},       {"3\n", kAnswerIgnoreAll},
        {"4\n", kAnswerAbortAll},       {"ignore all\n", kAnswerIgnoreAll}, {" Retry \n", kAnswerRetry},
        {"", kAnswerAbortAll},          // end of input
        {"7\nmaybe\n2\n", kAnswerIgnore}, // asked again until the answer is one of the four
    };
    for (const Case &c : cases) {
        std::string shown;
        EXPECT_EQ(Ask(c.typed, &shown), c.answer) << c.typed;
        EXPECT_EQ(shown.find("\nTARNEX Error\nVolume games has a\nread/write error on\ntrack 18, sector 1.\n"
                             "[1] Retry  [2] Ignore  [3] Ignore All  [4] Abort All\nChoice: "),
                  0u)
            << shown;
    }
    std::string shown;
    Ask("9\n1\n", &shown);
    EXPECT_NE(shown.find("Please answer with a number from 1 to 4."), std::string::npos) << shown;
}
