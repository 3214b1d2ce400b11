// EasyRequestArgs: the text as the platform formats it, and where the answer
// comes from.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <dos/dos.h>
#include <host/host.h>
#include <proto/exec.h>
#include <proto/intuition.h>

namespace {

// Gadgets are numbered 1, 2, 3 from the left and the rightmost is 0, so here Retry answers 1,
// Ignore 2, Ignore All 3 and Abort All 0.
const struct EasyStruct READ_ERROR = {
    20, 0, "TARNEX Error", "Volume %s has a\nread/write error on\ntrack %ld, sector %ld.",
    "Retry|Ignore|Ignore All|Abort All"};

LONG AskReadError(const char *volume, LONG track, LONG sector)
{
    // Each argument fills one IPTR whatever its type, in the order in which the format consumes
    // them: volume, track, sector.
    IPTR args[3] = {reinterpret_cast<IPTR>(volume), static_cast<IPTR>(track), static_cast<IPTR>(sector)};
    return EasyRequestArgs(nullptr, &READ_ERROR, nullptr, args);
}

// Every test starts with an empty log (they may share one process).
class EasyRequest : public ::testing::Test {
protected:
    void SetUp() override { HostRequestsClear(); }
};

// Index 0 is the oldest request since the log was last cleared.
struct HostRequest Request(ULONG index)
{
    struct HostRequest r;
    EXPECT_TRUE(HostRequestAt(index, &r));
    return r;
}

TEST_F(EasyRequest, FormatsTheReadErrorRequester)
{
    // Scripted answers are used up in order, one for each request: the first gets 1, the second 3,
    // and the third finds none left.
    HostScriptRequester(1);
    HostScriptRequester(3);
    EXPECT_EQ(AskReadError("GAMES", 18, 1), 1);
    EXPECT_EQ(AskReadError("GAMES", 35, 16), 3);
    EXPECT_EQ(AskReadError("GAMES", 1, 0), 0) << "nothing scripted: the rightmost gadget";
    ASSERT_EQ(HostRequestCount(), 3u);

    struct HostRequest r = Request(0);
    EXPECT_STREQ(r.hr_Title, "TARNEX Error");
    EXPECT_STREQ(r.hr_Text, "Volume GAMES has a\nread/write error on\ntrack 18, sector 1.");
    ASSERT_EQ(r.hr_NumGadgets, 4u);
    const char *gadgets[] = {"Retry", "Ignore", "Ignore All", "Abort All"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(r.hr_Gadgets[i], gadgets[i]);
    EXPECT_EQ(r.hr_Task, FindTask(nullptr));
    EXPECT_EQ(r.hr_Answer, 1);
    EXPECT_STREQ(Request(1).hr_Text, "Volume GAMES has a\nread/write error on\ntrack 35, sector 16.");
    EXPECT_EQ(Request(1).hr_Answer, 3);
    EXPECT_EQ(Request(2).hr_Answer, 0);
    // Three requests are logged, so index 3 is just past the end.
    EXPECT_FALSE(HostRequestAt(3, &r));
    HostRequestsClear();
    EXPECT_EQ(HostRequestCount(), 0u);
}

// A hook sees the record with its text already formatted, and what it returns becomes the answer.
// The user pointer is the one given to HostSetRequesterHook.
LONG SecondGadget(const struct HostRequest *request, APTR user)
{
    *static_cast<std::string *>(user) = request->hr_Text;
    return 2;
}

TEST_F(EasyRequest, TheHookAnswersBeforeTheScript)
{
    std::string asked;
    // Scripted before the hook is set, yet the hook's 2 comes first and the 3 stays unused until
    // the hook is removed.
    HostScriptRequester(3);
    HostSetRequesterHook(SecondGadget, &asked);
    EXPECT_EQ(AskReadError("WORK", 18, 0), 2);
    EXPECT_EQ(asked, "Volume WORK has a\nread/write error on\ntrack 18, sector 0.");
    HostSetRequesterHook(nullptr, nullptr);
    EXPECT_EQ(AskReadError("WORK", 18, 0), 3) << "the scripted answer waited";
    // A request answered by the hook is logged like the others.
    EXPECT_EQ(Request(0).hr_Answer, 2);
}

// Passes one value through the requester's text and returns what was logged. The result is a
// std::string, so it stays valid after the local record is gone.
std::string Formatted(const char *format, IPTR value)
{
    const struct EasyStruct es = {20, 0, "t", format, "OK"};
    IPTR args[1] = {value};
    // Makes the request below the one at index 0.
    HostRequestsClear();
    EasyRequestArgs(nullptr, &es, nullptr, args);
    return Request(0).hr_Text;
}

TEST_F(EasyRequest, FormatsAsRawDoFmt)
{
    // A length byte and then the characters, with no terminating null. The alignment is needed
    // because a BPTR can name only addresses divisible by 4.
    static const UBYTE bstr[4] __attribute__((aligned(4))) = {3, 'D', 'F', '0'};
    const char *abc = "abcdef";
    // Without the l just the low 16 bits count: 70000 - 65536 = 4464, and 0x12345 becomes 2345. A
    // sign is part of the width, so -42 in %05ld gives the five characters -0042. A precision cuts
    // a string before the width pads it: %6.2s makes ab out of abcdef and puts four spaces in
    // front. An unknown letter such as %q is left as written.
    struct {
        const char *format;
        IPTR value;
        const char *text;
    } cases[] = {
        {"[%ld]", static_cast<IPTR>(-3), "[-3]"},
        {"[%5ld]", 42, "[   42]"},
        {"[%-5ld]", 42, "[42   ]"},
        {"[%05ld]", static_cast<IPTR>(-42), "[-0042]"},
        {"[%lu]", 0xFFFFFFFFu, "[4294967295]"},
        {"[%08lx]", 0xBEEF, "[0000beef]"},
        {"[%lX]", 0xBEEF, "[BEEF]"},
        {"[%d]", 70000, "[4464]"}, // a WORD on the real machine
        {"[%x]", 0x12345, "[2345]"},
        {"[%-8s]", reinterpret_cast<IPTR>("ab"), "[ab      ]"},
        {"[%.3s]", reinterpret_cast<IPTR>(abc), "[abc]"},
        {"[%6.2s]", reinterpret_cast<IPTR>(abc), "[    ab]"},
        {"[%b]", static_cast<IPTR>(MKBADDR(bstr)), "[DF0]"},
        {"[%c]", 'A', "[A]"},
        {"[100%%]", 0, "[100%]"},
        {"[%q]", 0, "[%q]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formatted(c.format, c.value), c.text) << c.format;
}

TEST_F(EasyRequest, GadgetsTakeTheValuesAfterTheText)
{
    const struct EasyStruct es = {20, 0, "t", "%s and %ld", "%s|%ld|Cancel"};
    // Text and gadgets read one shared array: the text takes "one" and 2, and the gadget string
    // carries on with "Three" and 4.
    IPTR args[4] = {reinterpret_cast<IPTR>("one"), 2, reinterpret_cast<IPTR>("Three"), 4};
    EasyRequestArgs(nullptr, &es, nullptr, args);
    struct HostRequest r = Request(0);
    EXPECT_STREQ(r.hr_Text, "one and 2");
    ASSERT_EQ(r.hr_NumGadgets, 3u);
    EXPECT_STREQ(r.hr_Gadgets[0], "Three");
    EXPECT_STREQ(r.hr_Gadgets[1], "4");
    EXPECT_STREQ(r.hr_Gadgets[2], "Cancel");
}

TEST_F(EasyRequest, LongTextsAreCutToTheRecord)
{
    std::string longText(2000, 'x');
    std::string longGadget(100, 'g');
    std::string gadgets = longGadget;
    // Together with the long one this offers 12 gadgets. The record keeps the first 8, the long
    // one and G0 to G6, which is why the last slot is expected to hold G6.
    for (int i = 0; i < 11; i++)
        gadgets += "|G" + std::to_string(i);
    const struct EasyStruct es = {20, 0, longText.c_str(), "%s", gadgets.c_str()};
    IPTR args[1] = {reinterpret_cast<IPTR>(longText.c_str())};
    EasyRequestArgs(nullptr, &es, nullptr, args);
    struct HostRequest r = Request(0);
    // One character less than the buffer, for the terminating null. The title is given directly
    // and the text through %s, so both ways are seen to be cut.
    EXPECT_EQ(std::strlen(r.hr_Title), HOST_REQ_TEXT - 1u);
    EXPECT_EQ(std::strlen(r.hr_Text), HOST_REQ_TEXT - 1u);
    ASSERT_EQ(r.hr_NumGadgets, static_cast<ULONG>(HOST_REQ_GADGETS));
    // hr_Gadgets[0] is an array inside the record, so sizeof gives its capacity.
    EXPECT_EQ(std::strlen(r.hr_Gadgets[0]), sizeof r.hr_Gadgets[0] - 1);
    EXPECT_STREQ(r.hr_Gadgets[HOST_REQ_GADGETS - 1], "G6");
}

} // namespace
