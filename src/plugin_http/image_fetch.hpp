#pragma once
// fetch_remote_image: one image a note links from the web, downloaded under guards (web URLs
// without credentials, public hosts only, redirects included, a browser-like User-Agent, a
// Referer for the article image host, 24 MiB, image content types) and answered as raw bytes.

#include "framework/command_call.hpp"

namespace yeru::plugin_http {

// Asynchronous: settles the call when the download completes on the client's executor.
framework::CommandResult fetch_remote_image_command(framework::CommandCall& call);

}  // namespace yeru::plugin_http
