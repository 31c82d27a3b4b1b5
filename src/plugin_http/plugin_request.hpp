#pragma once
// plugin_http_request: a plugin's HTTP request, performed after the permission rules allowed
// its URL, with every redirect judged again, the body capped while it streams and the answer
// {"status", "headers", "body"} (the body as text or base64).

#include "framework/command_call.hpp"

namespace yeru::plugin_http {

// Asynchronous: settles the call when the request completes on the client's executor.
framework::CommandResult plugin_http_request_command(framework::CommandCall& call);

}  // namespace yeru::plugin_http
