// ReadArgs/FreeArgs: parses one command line against a template.
//
// Template: items separated by commas, each "NAME[=ALIAS...]" followed by
// modifiers: /A required, /K the keyword must be written, /S switch, /N
// number. /T, /M and /F are not served and make the template bad, as does an
// empty name, an unknown modifier, or a switch that is also /A, /K or /N.
//
// Line: tokens separated by blanks and tabs, up to a newline or the end of
// the source. A token in double quotes may hold blanks and is never taken as
// a keyword. A keyword's value follows as "KEY=value" or "KEY value". Other
// tokens fill, in template order, the items that are neither /S nor /K and
// have no value yet. Every item takes one value; anything beyond is too many
// arguments. "?" asks for nothing (there is no console to prompt on): it is
// an ordinary token.
#include <cstring>
#include <string>
#include <vector>

#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>

#include "internal.h"

namespace {

// Marks an RDArgs that ReadArgs made itself, so that FreeArgs frees it too.
const LONG RDAF_MADE_BY_READARGS = 1L << 30;

struct Item {
    std::vector<std::string> names;
    bool required = false;
    bool keyword = false;
    bool isSwitch = false;
    bool number = false;
};

struct Value {
    bool given = false;
    std::string text; // the string, or the digits of a number
    LONG number = 0;
};

// The memory of one parse hangs on RDA_DAList as a chain of AllocVec blocks,
// each starting with the link to the next one.
struct DABlock {
    IPTR next;
};

bool ParseTemplate(const char *t, std::vector<Item> &items)
{
    if (t == nullptr)
        return false;
    if (*t == '\0')
        return true;
    for (;;) {
        Item item;
        for (;;) {
            std::string name;
            while (*t != '\0' && *t != '=' && *t != '/' && *t != ',')
                name += *t++;
            if (name.empty())
                return false;
            item.names.push_back(name);
            if (*t != '=')
                break;
            t++;
        }
        while (*t == '/') {
            t++;
            switch (ToUpper(static_cast<UBYTE>(*t))) {
            case 'A':
                item.required = true;
                break;
            case 'K':
                item.keyword = true;
                break;
            case 'S':
                item.isSwitch = true;
                break;
            case 'N':
                item.number = true;
                break;
            default:
                return false;
            }
            t++;
        }
        if (item.isSwitch && (item.required || item.keyword || item.number))
            return false;
        items.push_back(item);
        if (items.size() > MAX_TEMPLATE_ITEMS)
            return false;
        if (*t == '\0')
            return true;
        if (*t != ',')
            return false;
        t++;
    }
}

// Optional sign, then decimal digits, the whole token, within a LONG.
bool ParseNumber(const std::string &s, LONG &out)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return false;
    long long v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        return false;
    out = static_cast<LONG>(v);
    return true;
}

class Parser {
public:
    Parser(const std::vector<Item> &items, const char *p, const char *end)
        : items_(items), values_(items.size()), p_(p), end_(end)
    {
    }

    // 0, or the DOS error that refuses the line.
    LONG Run()
    {
        while (!AtLineEnd()) {
            LONG err = NextArgument();
            if (err != 0)
                return err;
        }
        for (size_t i = 0; i < items_.size(); i++) {
            if (items_[i].required && !values_[i].given)
                return ERROR_REQUIRED_ARG_MISSING;
        }
        return 0;
    }

    const std::vector<Value> &Values() const { return values_; }
    // Where the line ended: after its newline, if it has one.
    const char *Rest() const { return (p_ < end_ && *p_ == '\n') ? p_ + 1 : p_; }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    bool AtEnd(const char *q) const { return q >= end_ || *q == '\n' || *q == '\0'; }
    bool AtTokenEnd(const char *q) const { return AtEnd(q) || IsBlank(*q); }

    bool AtLineEnd()
    {
        while (!AtEnd(p_) && IsBlank(*p_))
            p_++;
        return AtEnd(p_);
    }

    // An unquoted token from the current position to the next blank.
    std::string ReadBare()
    {
        std::string s;
        while (!AtTokenEnd(p_))
            s += *p_++;
        return s;
    }

    // A quoted token: the characters up to the closing quote.
    LONG ReadQuoted(std::string &out)
    {
        p_++;
        while (!AtEnd(p_) && *p_ != '"')
            out += *p_++;
        if (AtEnd(p_))
            return ERROR_UNMATCHED_QUOTES;
        p_++;
        return 0;
    }

    // The whole next token, quoted or not, as the value of a keyword.
    LONG ReadToken(std::string &out)
    {
        if (AtLineEnd())
            return ERROR_KEY_NEEDS_ARG;
        if (*p_ == '"')
            return ReadQuoted(out);
        out = ReadBare();
        return 0;
    }

    int Match(const std::string &word) const
    {
        for (size_t i = 0; i < items_.size(); i++) {
            for (const std::string &name : items_[i].names) {
                if (Stricmp(name.c_str(), word.c_str()) == 0)
                    return static_cast<int>(i);
            }
        }
        return -1;
    }

    LONG Assign(size_t i, std::string &&text)
    {
        Value &v = values_[i];
        if (v.given)
            return ERROR_TOO_MANY_ARGS;
        if (items_[i].number && !ParseNumber(text, v.number))
            return ERROR_BAD_NUMBER;
        v.given = true;
        v.text = std::move(text);
        return 0;
    }

    LONG Positional(std::string &&text)
    {
        for (size_t i = 0; i < items_.size(); i++) {
            const Item &item = items_[i];
            if (!item.isSwitch && !item.keyword && !values_[i].given)
                return Assign(i, std::move(text));
        }
        return ERROR_TOO_MANY_ARGS;
    }

    LONG NextArgument()
    {
        if (*p_ == '"') {
            std::string text;
            LONG err = ReadQuoted(text);
            return err != 0 ? err : Positional(std::move(text));
        }
        std::string word;
        while (!AtTokenEnd(p_) && *p_ != '=')
            word += *p_++;
        int i = Match(word);
        if (i < 0) {
            // Not a keyword: the whole token, '=' and all, is a value.
            return Positional(word + ReadBare());
        }
        const Item &item = items_[static_cast<size_t>(i)];
        if (item.isSwitch) {
            if (*p_ == '=')
                return ERROR_TOO_MANY_ARGS; // a switch has no value to take
            if (values_[static_cast<size_t>(i)].given)
                return ERROR_TOO_MANY_ARGS;
            values_[static_cast<size_t>(i)].given = true;
            return 0;
        }
        std::string text;
        LONG err = 0;
        if (*p_ == '=') {
            p_++;
            if (AtTokenEnd(p_))
                err = ReadToken(text); // "KEY= value"
            else if (*p_ == '"')
                err = ReadQuoted(text);
            else
                text = ReadBare();
        } else {
            err = ReadToken(text);
        }
        return err != 0 ? err : Assign(static_cast<size_t>(i), std::move(text));
    }

    const std::vector<Item> &items_;
    std::vector<Value> values_;
    const char *p_;
    const char *end_;
};

// Copies the values into one block on the RDArgs and fills the array.
bool Store(struct RDArgs *rdargs, const std::vector<Item> &items, const std::vector<Value> &values, IPTR *array)
{
    size_t numbers = 0;
    size_t chars = 0;
    for (size_t i = 0; i < items.size(); i++) {
        if (!values[i].given || items[i].isSwitch)
            continue;
        if (items[i].number)
            numbers++;
        else
            chars += values[i].text.size() + 1;
    }
    char *strings = nullptr;
    LONG *longs = nullptr;
    if (numbers + chars != 0) {
        // Header first, the LONGs next (aligned, as the header's size is a
        // multiple of a LONG's), the strings last.
        size_t size = sizeof(DABlock) + numbers * sizeof(LONG) + chars;
        auto *block = static_cast<DABlock *>(AllocVec(static_cast<ULONG>(size), MEMF_ANY));
        if (block == nullptr)
            return false;
        block->next = rdargs->RDA_DAList;
        rdargs->RDA_DAList = reinterpret_cast<IPTR>(block);
        longs = reinterpret_cast<LONG *>(block + 1);
        strings = reinterpret_cast<char *>(longs + numbers);
    }
    for (size_t i = 0; i < items.size(); i++) {
        const Value &v = values[i];
        if (!v.given)
            continue;
        if (items[i].isSwitch) {
            array[i] = static_cast<IPTR>(DOSTRUE);
        } else if (items[i].number) {
            *longs = v.number;
            array[i] = reinterpret_cast<IPTR>(longs++);
        } else {
            std::memcpy(strings, v.text.c_str(), v.text.size() + 1);
            array[i] = reinterpret_cast<IPTR>(strings);
            strings += v.text.size() + 1;
        }
    }
    return true;
}

struct RDArgs *Fail(struct RDArgs *rdargs, LONG error)
{
    if (rdargs != nullptr && (rdargs->RDA_Flags & RDAF_MADE_BY_READARGS) != 0)
        FreeDosObject(DOS_RDARGS, rdargs);
    SetIoErr(error);
    return nullptr;
}

} // namespace

struct RDArgs *ReadArgs(CONST_STRPTR argTemplate, IPTR *array, struct RDArgs *args)
{
    if (args == nullptr) {
        // No source of our own: the line is empty (there is no console to
        // read it from).
        args = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, nullptr));
        if (args == nullptr)
            return Fail(nullptr, ERROR_NO_FREE_STORE);
        args->RDA_Flags |= RDAF_MADE_BY_READARGS;
    }
    std::vector<Item> items;
    if (!ParseTemplate(argTemplate, items))
        return Fail(args, ERROR_BAD_TEMPLATE);

    struct CSource &src = args->RDA_Source;
    const char *begin = "";
    const char *end = begin;
    if (src.CS_Buffer != nullptr && src.CS_CurChr >= 0 && src.CS_CurChr < src.CS_Length) {
        begin = src.CS_Buffer + src.CS_CurChr;
        end = src.CS_Buffer + src.CS_Length;
    }
    Parser parser(items, begin, end);
    LONG err = parser.Run();
    if (src.CS_Buffer != nullptr && begin != end)
        src.CS_CurChr = static_cast<LONG>(parser.Rest() - src.CS_Buffer);
    if (err != 0)
        return Fail(args, err);
    if (!Store(args, items, parser.Values(), array))
        return Fail(args, ERROR_NO_FREE_STORE);
    SetIoErr(0);
    return args;
}

VOID FreeArgs(struct RDArgs *args)
{
    if (args == nullptr)
        return;
    IPTR link = args->RDA_DAList;
    while (link != 0) {
        auto *block = reinterpret_cast<DABlock *>(link);
        link = block->next;
        FreeVec(block);
    }
    args->RDA_DAList = 0;
    if ((args->RDA_Flags & RDAF_MADE_BY_READARGS) != 0)
        FreeDosObject(DOS_RDARGS, args);
}
