// Directives: %[-][0][width][.limit][l]type with the types d, u, x, X (a
// WORD without l, a LONG with it), s (a C string), b (a BSTR), c (a
// character) and %%. On the real machine a value without l occupies a WORD
// of the argument array; here every value is one pointer-sized slot, and a
// value printed without l is cut to 16 bits as the machine would read it.
// Anything else after a '%' is copied as it stands and takes no value.
#include "rawfmt.h"

#include <cstdio>

#include <dos/dos.h>

namespace {

// No requester is wider than this; a larger width is cut to it.
const size_t MAX_WIDTH = 1024;

size_t Digits(const char *&p)
{
    size_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<size_t>(*p++ - '0');
        if (n > MAX_WIDTH)
            n = MAX_WIDTH;
    }
    return n;
}

} // namespace

namespace host {

std::string RawFormat(const char *format, const IPTR *args, size_t &next)
{
    std::string out;
    const char *p = format;
    auto arg = [&]() -> IPTR { return args != nullptr ? args[next++] : (next++, 0); };
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char *start = p++;
        bool left = false;
        bool zero = false;
        for (; *p == '-' || *p == '0'; p++)
            (*p == '-' ? left : zero) = true;
        size_t width = Digits(p);
        size_t limit = static_cast<size_t>(-1);
        if (*p == '.') {
            p++;
            limit = Digits(p);
        }
        bool isLong = *p == 'l';
        if (isLong)
            p++;
        char type = *p;
        if (type == '\0') {
            out.append(start, p);
            break;
        }
        p++;
        std::string body;
        bool numeric = true;
        char buf[16];
        switch (type) {
        case 'd': {
            IPTR v = arg();
            long n = isLong ? static_cast<long>(static_cast<LONG>(v)) : static_cast<long>(static_cast<WORD>(v));
            std::snprintf(buf, sizeof buf, "%ld", n);
            body = buf;
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            IPTR v = arg();
            unsigned long n = isLong ? static_cast<ULONG>(v) : static_cast<UWORD>(v);
            std::snprintf(buf, sizeof buf, type == 'u' ? "%lu" : type == 'x' ? "%lx" : "%lX", n);
            body = buf;
            break;
        }
        case 's': {
            const char *s = reinterpret_cast<const char *>(arg());
            numeric = false;
            if (s != nullptr)
                body = s;
            break;
        }
        case 'b': {
            const auto *b = static_cast<const UBYTE *>(BADDR(arg()));
            numeric = false;
            if (b != nullptr)
                body.assign(reinterpret_cast<const char *>(b + 1), b[0]);
            break;
        }
        case 'c':
            body = static_cast<char>(static_cast<UBYTE>(arg()));
            numeric = false;
            break;
        case '%':
            out += '%';
            continue;
        default:
            out.append(start, p);
            continue;
        }
        if (!numeric && body.size() > limit)
            body.resize(limit);
        if (body.size() < width) {
            size_t pad = width - body.size();
            if (left)
                body.append(pad, ' ');
            else if (zero && numeric)
                body.insert(body[0] == '-' ? 1 : 0, pad, '0');
            else
                body.insert(0, pad, ' ');
        }
        out += body;
    }
    return out;
}

} // namespace host
