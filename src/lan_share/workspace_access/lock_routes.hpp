#pragma once
// The edit-lock routes of a write device: take (POST /api/locks), renew
// (POST /api/locks/renew) and release (POST /api/locks/release), each with the body
// {"path": text} or [text]. Release works while the host is locked, so a device can always
// give up its lock; renew and release look at the lock table only, not at the file.

#include "lan_share/http/router.hpp"

namespace yeru::lan_share {

RouteResult api_locks(const RequestContext& context);
RouteResult api_locks_renew(const RequestContext& context);
RouteResult api_locks_release(const RequestContext& context);

}  // namespace yeru::lan_share
