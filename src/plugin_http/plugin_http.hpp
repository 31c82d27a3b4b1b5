#pragma once
// Plugin network access and remote images: the PluginNet state with the URL rules, the
// policy commands, plugin_http_request and fetch_remote_image. Every request goes out through
// the program's one HTTP client (src/net), with the connect-time address check.

#include "plugin_http/image_fetch.hpp"
#include "plugin_http/image_host.hpp"
#include "plugin_http/plugin_net.hpp"
#include "plugin_http/plugin_request.hpp"
#include "plugin_http/policy_commands.hpp"
#include "plugin_http/request_headers.hpp"
#include "plugin_http/url_rules.hpp"
