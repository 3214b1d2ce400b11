/*
 * Runs a libmicrohttpd server that turns HTTP requests into Request objects and sends back the
 * handler's Response. The library calls Access several times for one request: first with the
 * headers, then with pieces of the body, last to get the answer; a Pending carries the body
 * between these calls until Completed frees it. A complete, well-formed request passes
 * HttpServer::Serve, which checks the host, and for changes the origin and token, before the
 * handler sees it. Connections have threads of their own, so the handler must guard what it
 * shares; Start sets the server's fields before the library's threads exist.
 */
#include "http.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "json.h"

namespace tarnex {

namespace {

// What one connection's request gathers while its body arrives.
struct Pending {
    std::string body;
    // Stays set once the limit is passed, so that later pieces are dropped as well.
    bool tooLarge = false;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX sequences to their bytes ('+' stays '+'); false for a broken one.
bool PercentDecode(const std::string &text, std::string *decoded)
{
    decoded->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            *decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "ab%4" the "%" is at 2 and 2 + 2 is not below
        // 4, so it is broken. "%2F" gives 2 * 16 + 15 = 47, a slash.
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0)
            return false;
        *decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The library decodes nothing: a path segment is decoded on its own, so
// that %2F stays inside its segment.
size_t KeepEscapes(void *, struct MHD_Connection *, char *s)
{
    // The library takes the returned length as that of the decoded text, so the full length of an
    // untouched string means no change.
    return std::strlen(s);
}

MHD_Result AddArgument(void *cls, enum MHD_ValueKind, const char *key, const char *value)
{
    auto *raw = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
    // The value is null for a key without "=", as in "?rename"; it is stored as empty so that the
    // key still counts as given.
    raw->emplace_back(key, value == nullptr ? "" : value);
    return MHD_YES;
}

bool SameText(const char *a, const char *b)
{
    // The token is compared in full whatever differs, so that the time
    // taken tells nothing of it.
    size_t n = std::strlen(a), m = std::strlen(b);
    // Starts as 1 when the lengths differ, so that a mere beginning of the token does not pass;
    // the loop only runs over the shorter length.
    unsigned char diff = n != m;
    for (size_t i = 0; i < n && i < m; i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

MHD_Result Queue(struct MHD_Connection *connection, const Response &r)
{
    // The library makes its own copy of the body, because the Response is often a temporary that
    // is gone before the sending ends.
    struct MHD_Response *response =
        MHD_create_response_from_buffer(r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", r.type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // The page's address holds the token.
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    for (const auto &[name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up this function's reference only; the queued answer keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Access(void *cls, struct MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *upload, size_t *uploadSize, void **state)
{
    const HttpServer &server = *static_cast<const HttpServer *>(cls);
    if (*state == nullptr) {
        // Owned through the library's state pointer and deleted in Completed, however the request
        // ends.
        auto *pending = new Pending;
        *state = pending;
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        // Refused before the body is read; the library then closes the
        // connection rather than read it.
        if (length != nullptr && std::strtoull(length, nullptr, 10) > kMaxBody)
            pending->tooLarge = true;
        return MHD_YES;
    }
    auto *pending = static_cast<Pending *>(*state);
    if (*uploadSize != 0) {
        // Counted here too, since a chunked body comes without a Content-Length. The pieces
        // gathered so far are freed, and the rest is taken in and dropped.
        if (pending->tooLarge || pending->body.size() + *uploadSize > kMaxBody) {
            pending->tooLarge = true;
            pending->body.clear();
        } else {
            pending->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    auto header = [&](const char *name) { return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name); };
    // A call without data after the first one means that the body is complete, so the answer is
    // given from here on.
    if (pending->tooLarge)
        return Queue(connection, ErrorResponse(413, "the request's body is larger than " +
                                                        std::to_string(kMaxBody / 1024) + " KiB"));
    Request request;
    request.method = method;
    request.body = std::move(pending->body);
    std::string path = url;
    bool decoded = true;
    // Starts behind the leading slash. The "<=" keeps an empty last segment: "/" gives one empty
    // segment, and "/a/" gives "a" and an empty one.
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string segment;
        // Once a segment fails, the rest are no longer decoded; the request is refused below, so
        // the empty ones never reach the handler.
        decoded = decoded && PercentDecode(path.substr(at, end - at), &segment);
        request.segments.push_back(segment);
        at = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> raw;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddArgument, &raw);
    for (const auto &[key, value] : raw) {
        std::string k, v;
        decoded = decoded && PercentDecode(key, &k) && PercentDecode(value, &v);
        request.query.emplace(k, v);
    }
    if (!decoded)
        return Queue(connection, ErrorResponse(400, "a broken percent-encoding in the request"));
    // A header that was not sent is passed as null, which the checks tell apart from an empty one.
    return Queue(connection, server.Serve(request, header("Host"), header("Origin"), header("X-Tarnex-Token")));
}

// Also called when a connection breaks off in mid-request. The state may be null then, which
// delete accepts.
void Completed(void *, struct MHD_Connection *, void **state, enum MHD_RequestTerminationCode)
{
    delete static_cast<Pending *>(*state);
    *state = nullptr;
}

} // namespace

// The text may hold any characters, such as names from the request: JsonString quotes it.
Response ErrorResponse(int status, const std::string &text)
{
    Response r;
    r.status = status;
    r.body = "{\"error\": " + JsonString(text) + "}\n";
    return r;
}

HttpServer::~HttpServer()
{
    // Waits for the library's threads to end, so it has to happen while the handler and options
    // they use still exist.
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

bool HttpServer::Start(const HttpOptions &options, Handler handler, std::string *error)
{
    options_ = options;
    handler_ = std::move(handler);
    // Large enough for either family; v4 and v6 are two views of the same bytes, of which
    // ss_family later tells the valid one.
    sockaddr_storage storage = {};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    socklen_t length;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    if (inet_pton(AF_INET, options.bind.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(options.port));
        length = sizeof *v4;
        wildcard_ = v4->sin_addr.s_addr == htonl(INADDR_ANY);
        hostName_ = options.bind;
    } else if (inet_pton(AF_INET6, options.bind.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(options.port));
        length = sizeof *v6;
        flags |= MHD_USE_IPv6;
        wildcard_ = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
        // In brackets, as an IPv6 address stands in a URL and in the Host header, which RefuseHost
        // compares it with.
        hostName_ = "[" + options.bind + "]";
    } else {
        *error = "--bind takes an IPv4 or IPv6 address, not \"" + options.bind + "\"";
        return false;
    }
    // The socket is bound here, so that the port (a free one for port 0)
    // is known before the first request is answered.
    int listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    if (listener >= 0)
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname writes the bound address back into storage, from which the port is then read:
    // with port 0 it is the one the system chose.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&storage), &length) != 0) {
        *error = "cannot listen on " + hostName_ + " port " + std::to_string(options.port) + ": " + std::strerror(errno);
        if (listener >= 0)
            close(listener);
        return false;
    }
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    // The port argument is 0 because the listening socket is passed in. The library keeps the
    // pointer to this object for Access, so the object must stay where it is while the daemon
    // runs.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, Access, this,
                               MHD_OPTION_LISTEN_SOCKET, listener,
                               MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kMaxConnections),
                               MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kIdleSeconds),
                               MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
                               MHD_OPTION_UNESCAPE_CALLBACK, KeepEscapes, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        // The daemon takes over the socket only when it starts; until then it is closed here.
        close(listener);
        *error = "the HTTP server did not start";
        return false;
    }
    return true;
}

// Meaningful only after Start, which sets the host name and port. The token goes in unencoded, so
// it must consist of characters a query can hold.
std::string HttpServer::PageAddress() const
{
    return "http://" + hostName_ + ":" + std::to_string(port_) + "/?token=" + options_.token;
}

// An empty result means that the host passes, otherwise it is the reason for the refusal;
// RefuseChange answers in the same way.
std::string HttpServer::RefuseHost(const char *host) const
{
    // A page of another site whose name was made to point here (DNS
    // rebinding) sends that name: only names of this server pass, and an
    // address typed in, where the server listens on every address.
    std::string h = host == nullptr ? "" : host;
    std::string port = ":" + std::to_string(port_);
    // The colon belongs to the compared ending, so that with port 8080 "localhost:18080" does not
    // match. The length test leaves at least one character for the name.
    if (h.size() > port.size() && h.compare(h.size() - port.size(), port.size(), port) == 0) {
        std::string name = h.substr(0, h.size() - port.size());
        if (name == hostName_ || name == "localhost")
            return "";
        // An IPv6 address's 16 bytes also hold the 4 of an IPv4 one; only whether the text parses
        // matters, not the result.
        unsigned char any[sizeof(in6_addr)];
        // "[::1]" becomes "::1", the form that inet_pton reads.
        std::string bare = name.size() > 2 && name.front() == '[' && name.back() == ']'
                               ? name.substr(1, name.size() - 2)
                               : name;
        if (wildcard_ && (inet_pton(AF_INET, bare.c_str(), any) == 1 || inet_pton(AF_INET6, bare.c_str(), any) == 1))
            return "";
    }
    return "the request names the host \"" + h + "\", not this server (" + hostName_ + port + " or localhost" +
           port + ")";
}

std::string HttpServer::RefuseChange(const char *origin, const char *token) const
{
    // A browser names the page a change comes from; a page of another
    // origin may not change disks even with the token.
    if (origin != nullptr) {
        std::string o = origin;
        if (o.rfind("http://", 0) != 0 || !RefuseHost(o.substr(7).c_str()).empty())
            return "a change from the page at \"" + o + "\", not from this server's own page";
    }
    if (token == nullptr || !SameText(token, options_.token.c_str()))
        return "a change needs the server's token in the X-Tarnex-Token header (the address the server printed "
               "holds it)";
    return "";
}

Response HttpServer::Serve(Request &request, const char *host, const char *origin, const char *token) const
{
    // Applies to reads as well, since a page that reached this server under a foreign name could
    // read the disks.
    if (std::string refusal = RefuseHost(host); !refusal.empty())
        return ErrorResponse(403, refusal);
    // Every method but GET and HEAD counts as a change, so a method the handler does not know
    // needs the token too.
    request.change = request.method != "GET" && request.method != "HEAD";
    if (request.change)
        if (std::string refusal = RefuseChange(origin, token); !refusal.empty())
            return ErrorResponse(403, refusal);
    return handler_(request);
}

} // namespace tarnex
