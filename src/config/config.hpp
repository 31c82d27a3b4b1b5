#pragma once
// The application configuration: the descriptor, the embedded front-end bundle, the default
// window icon, the command grants and the URL allow-lists. Everything here may be called from
// any thread; nothing changes after start-up. The URL machinery the allow-lists use (URL and
// host parser, URL patterns, globs) lives in url/.
//
// What start-up uses (make_app_context needs yeru_embedded_bundle linked in):
//   make_app_context()                            the context over the embedded bundle; start-up
//                                                 ends the process (exit code 101) on an error
//   resolve_bundle_asset(context.bundle, path)    a page for the page scheme: bytes, MIME type and
//                                                 the security policy to send with it
//   context.descriptor.main_window.window_spec    the `main` window to create
//   context.authority.authorize_call(key, label)  the grant check behind the bridge's plugin commands
// For the opener, the HTTP plugin, the tray and the windows (given the grants authorize_call
// matched):
//   context.authority.check_open_url(...)         the opener's URL check
//   context.authority.check_fetch_url(...)        the HTTP plugin's URL check; answers the URL to send
//   context.default_window_icon                   RGBA pixels for the tray and the windows

#include "config/app_context.hpp"
#include "config/asset_bundle.hpp"
#include "config/build_settings.hpp"
#include "config/bundle_resolve.hpp"
#include "config/command_authority.hpp"
#include "config/command_grants.hpp"
#include "config/descriptor.hpp"
#include "config/embedded_bundle.hpp"
#include "config/url_scopes.hpp"
#include "config/window_icon.hpp"
