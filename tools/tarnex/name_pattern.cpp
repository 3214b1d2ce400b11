/*
 * Matches a disk name against a glob pattern, both first decoded from UTF-8 into code points so
 * that one pattern character stands for one name character. The matcher walks the two arrays
 * together, handing each '[' to the set parser and comparing other characters by their folded
 * values. Folding rests on a table built from SameDiskName, so patterns and names agree on which
 * letters are equal.
 */
#include "name_pattern.h"

#include <array>
#include <string>
#include <vector>

#include "names.h"

namespace tarnex {

namespace {

// Code points of UTF-8 text; a byte that begins no character stands for
// itself, above every code point.
std::vector<unsigned long> CodePoints(std::string_view text)
{
    std::vector<unsigned long> points;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; k++)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            // The offset keeps a stray byte 0xE9 (0x1100E9) from equalling the real character
            // 0xE9.
            points.push_back(0x110000 + c);
            i++;
            continue;
        }
        // The shift drops the lead byte's length bits: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 |
        // 0x29 gives 0xE9.
        unsigned long cp = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; k++)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(cp);
        i += length;
    }
    return points;
}

// Writes at most two bytes, so `cp` must be below 0x800.
std::string Utf8Of(unsigned long cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Each ISO-8859-1 character's smallest equal, by the handler's comparison
// (SameDiskName); other code points are only equal to themselves.
unsigned long Folded(unsigned long cp)
{
    static const std::array<unsigned long, 256> table = [] {
        std::array<unsigned long, 256> t{};
        for (unsigned long c = 0; c < 256; c++) {
            t[c] = c;
            // Ascending order makes the first match the smallest; starting at 1 leaves 0 equal
            // only to itself.
            for (unsigned long x = 1; x < c; x++)
                if (SameDiskName(Utf8Of(x), Utf8Of(c))) {
                    t[c] = x;
                    break;
                }
        }
        return t;
    }();
    return cp < 256 ? table[cp] : cp;
}

bool InRange(unsigned long c, unsigned long low, unsigned long high)
{
    if (c >= low && c <= high)
        return true;
    if (c >= 256)
        return false;
    // A range holds a character if it holds any equal of it: 'Q' is outside a-z, but 'q' is inside
    // and folds the same.
    for (unsigned long x = 1; x < 256; x++)
        if (x >= low && x <= high && Folded(x) == Folded(c))
            return true;
    return false;
}

// At a '[', whether `c` is in the set; `end` is past the ']'. A '[' with
// no ']' after it is an ordinary character (false, `end` untouched).
bool InSet(const std::vector<unsigned long> &p, size_t at, unsigned long c, bool *in, size_t *end)
{
    size_t i = at + 1;
    bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated)
        i++;
    bool found = false;
    // A ']' in first place is a member, so "[]a]" holds ']' and 'a'.
    for (bool first = true; i < p.size() && (first || p[i] != ']'); first = false) {
        unsigned long low = p[i], high = low;
        // A '-' just before the ']' is a plain member, as in "[a-]".
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            high = p[i + 2];
            i += 3;
        } else {
            i++;
        }
        // The scan goes on after a hit, since `end` is still to be found.
        found = found || InRange(c, low, high);
    }
    if (i >= p.size())
        return false;
    *in = found != negated;
    *end = i + 1;
    return true;
}

} // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name)
{
    std::vector<unsigned long> p = CodePoints(pattern), n = CodePoints(name);
    // The classic single backtrack to the last star.
    size_t pi = 0, ni = 0, starP = std::string::npos, starN = 0;
    while (ni < n.size()) {
        bool step = false;
        size_t next = pi + 1;
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
            continue;
        }
        if (pi < p.size()) {
            bool in;
            size_t end;
            if (p[pi] == '?')
                step = true;
            else if (p[pi] == '[' && InSet(p, pi, n[ni], &in, &end))
                step = in, next = end;
            else
                step = Folded(p[pi]) == Folded(n[ni]);
        }
        if (step) {
            pi = next;
            ni++;
        } else if (starP != std::string::npos) {
            // The star takes one more character and the rest is retried: "*ab" on "aab" fails at
            // the second 'a', then matches from there.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match nothing; any other leftover fails the match.
    while (pi < p.size() && p[pi] == '*')
        pi++;
    return pi == p.size();
}

} // namespace tarnex
