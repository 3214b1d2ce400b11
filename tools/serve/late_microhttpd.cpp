// libmicrohttpd, loaded when serve first calls it (late_library.h).
#include <cstdarg>
#include <cstdint>

#include <sys/socket.h>

#include <microhttpd.h>

#include "late_library.h"

namespace {
// The number is the library's ABI version, which has to agree with the microhttpd.h this is built
// against.
constexpr const char *kMicrohttpd = "libmicrohttpd.so.12";
}

// Each entry gives the return type, the name, the parameters as declared and then the same
// parameters as passed on. Types and order must match the header's declaration, and the two lists
// must stay in step.
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, enum MHD_Result, MHD_add_response_header,
                     (struct MHD_Response * response, const char *header, const char *content),
                     (response, header, content))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, struct MHD_Response *, MHD_create_response_from_buffer,
                     (size_t size, void *buffer, enum MHD_ResponseMemoryMode mode), (size, buffer, mode))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, void, MHD_destroy_response, (struct MHD_Response * response), (response))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, int, MHD_get_connection_values,
                     (struct MHD_Connection * connection, enum MHD_ValueKind kind, MHD_KeyValueIterator iterator,
                      void *iterator_cls),
                     (connection, kind, iterator, iterator_cls))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, const char *, MHD_lookup_connection_value,
                     (struct MHD_Connection * connection, enum MHD_ValueKind kind, const char *key),
                     (connection, kind, key))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, enum MHD_Result, MHD_queue_response,
                     (struct MHD_Connection * connection, unsigned int status_code, struct MHD_Response *response),
                     (connection, status_code, response))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, void, MHD_stop_daemon, (struct MHD_Daemon * daemon), (daemon))
TARNEX_LATE_FUNCTION(kMicrohttpd, nullptr, struct MHD_Daemon *, MHD_start_daemon_va,
                     (unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc, void *apc_cls,
                      MHD_AccessHandlerCallback dh, void *dh_cls, va_list ap),
                     (flags, port, apc, apc_cls, dh, dh_cls, ap))

// The options after the fixed arguments go on as a va_list.
extern "C" struct MHD_Daemon *MHD_start_daemon(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc,
                                               void *apc_cls, MHD_AccessHandlerCallback dh, void *dh_cls, ...)
{
    // A variadic function cannot pass its "..." on to another one, so this one is written out by
    // hand and goes through the va_list form above.
    va_list ap;
    // Reading starts after dh_cls, the last named parameter; a change to the parameters must keep
    // this name in step.
    va_start(ap, dh_cls);
    // The library reads options up to the caller's MHD_OPTION_END, so no count is needed here.
    struct MHD_Daemon *daemon = MHD_start_daemon_va(flags, port, apc, apc_cls, dh, dh_cls, ap);
    // The list must be ended in the function that started it, so the result is held until then.
    va_end(ap);
    return daemon;
}
