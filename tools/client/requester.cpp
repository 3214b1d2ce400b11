/*
 * Builds the two kinds of callback that answer a read error: one shows the request and loops until
 * a typed line matches a gadget by number or by name, the other returns a constant without looking
 * at the request.
 */
#include "requester.h"

#include <cctype>
#include <string>

namespace tarnex {

namespace {

std::string Lowered(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string &s)
{
    size_t from = s.find_first_not_of(" \t\r\n");
    if (from == std::string::npos)
        return "";
    size_t to = s.find_last_not_of(" \t\r\n");
    return s.substr(from, to - from + 1);
}

} // namespace

RequesterPolicy TerminalRequester(std::FILE *in, std::FILE *out)
{
    // The returned function keeps the two stream pointers, so both must stay open as long as it
    // may be called.
    return [in, out](const ReadErrorRequest &r) -> LONG {
        size_t n = r.gadgets.size();
        if (n == 0)
            return kAnswerAbortAll;
        std::fprintf(out, "\n%s\n%s\n", r.title.c_str(), r.text.c_str());
        for (;;) {
            for (size_t i = 0; i < n; i++)
                std::fprintf(out, "%s[%zu] %s", i ? "  " : "", i + 1, r.gadgets[i].c_str());
            std::fprintf(out, "\nChoice: ");
            std::fflush(out);
            char line[256];
            if (!std::fgets(line, sizeof line, in)) {
                std::fprintf(out, "\n");
                return kAnswerAbortAll;
            }
            std::string choice = Lowered(Trimmed(line));
            size_t picked = 0;
            for (size_t i = 0; i < n; i++)
                if (choice == std::to_string(i + 1) || choice == Lowered(r.gadgets[i]))
                    picked = i + 1;
            // Zero in picked means no match, so the rightmost gadget's 0 is formed only here: of
            // three gadgets, 3 returns 0 and 2 returns 2.
            if (picked != 0)
                return picked == n ? 0 : static_cast<LONG>(picked);
            std::fprintf(out, "Please answer with a number from 1 to %zu.\n", n);
        }
    };
}

RequesterPolicy FixedAnswer(LONG answer)
{
    return [answer](const ReadErrorRequest &) { return answer; };
}

} // namespace tarnex
