// nettle's SHA-256, loaded when a hash is first asked for (late_library.h).
#include <nettle/sha2.h>

#include "late_library.h"

namespace {
// The number is part of the ABI: callers allocate sha256_ctx as the header lays it out, so header
// and library must agree.
constexpr const char *kNettle = "libnettle.so.8";
}

// Each function is looked up separately, at its own first call.
TARNEX_LATE_FUNCTION(kNettle, "NETTLE_8", void, nettle_sha256_init, (struct sha256_ctx * ctx), (ctx))
TARNEX_LATE_FUNCTION(kNettle, "NETTLE_8", void, nettle_sha256_update,
                     (struct sha256_ctx * ctx, size_t length, const uint8_t *data), (ctx, length, data))
TARNEX_LATE_FUNCTION(kNettle, "NETTLE_8", void, nettle_sha256_digest,
                     (struct sha256_ctx * ctx, size_t length, uint8_t *digest), (ctx, length, digest))
