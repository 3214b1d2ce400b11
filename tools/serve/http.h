// The HTTP side of the server, on libmicrohttpd: a thread per connection,
// bounded in number, size and time, and the checks every request passes
// before it reaches the API: its Host, and for a change its Origin and the
// token.
#ifndef TARNEX_SERVE_HTTP_H
#define TARNEX_SERVE_HTTP_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace tarnex {

// A body of more is refused (413): a disk is under 200 KiB.
inline constexpr size_t kMaxBody = 256 * 1024;
// Connections served at once; more are refused until one ends.
inline constexpr unsigned kMaxConnections = 128;
// A connection that sends nothing for this long is closed.
inline constexpr unsigned kIdleSeconds = 10;

struct Request {
    std::string method;
    std::vector<std::string> segments; // the path's segments, each percent-decoded
    std::map<std::string, std::string> query; // percent-decoded
    std::string body;
    bool change = false; // any method but GET and HEAD
};

struct Response {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": TEXT} with the status.
Response ErrorResponse(int status, const std::string &text);

using Handler = std::function<Response(const Request &)>;

struct HttpOptions {
    std::string bind = "127.0.0.1";
    unsigned port = 0; // 0: any free port
    std::string token;
};

class HttpServer {
public:
    ~HttpServer();
    // Listens and serves until destroyed. False, with why, when it cannot.
    bool Start(const HttpOptions &options, Handler handler, std::string *error);
    // The port it listens on, and the address of its page with the token.
    unsigned port() const { return port_; }
    std::string PageAddress() const;

    // Checks run for every request before the handler; an empty text when
    // the request may pass.
    std::string RefuseHost(const char *host) const;
    std::string RefuseChange(const char *origin, const char *token) const;
    Response Serve(Request &request, const char *host, const char *origin, const char *token) const;

private:
    HttpOptions options_;
    Handler handler_;
    ::MHD_Daemon *daemon_ = nullptr;
    unsigned port_ = 0;
    bool wildcard_ = false; // bound to every address
    std::string hostName_;  // the bound address as a Host header names it
};

} // namespace tarnex

#endif
