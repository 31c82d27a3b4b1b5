#pragma once
// The application configuration: the descriptor, the embedded front-end bundle, the default
// window icon, the command grants and the URL allow-lists. Everything here may be called from
// any thread; nothing changes after start-up.
//
// What start-up and the bridge call (the first two need yeru_embedded_bundle linked in):
//   make_app_context()                      the context over the embedded bundle; an error ends start-up (101)
//   resolve_bundle_asset(path)              bytes, key, MIME type and, for pages, the policy to send
//   context.descriptor.main_window.window_spec     the `main` window to create
//   production_security_policy              the Content-Security-Policy header of every page
//   context.authority.authorize_call(...)   the bridge's grant check of one call
//   context.authority.check_open_url(...)   the opener's URL check
//   context.authority.check_fetch_url(...)  the HTTP plugin's URL check; answers the URL to send
//   context.default_window_icon             RGBA pixels for the tray and the windows

#include "config/app_context.hpp"
#include "config/asset_bundle.hpp"
#include "config/build_settings.hpp"
#include "config/bundle_resolve.hpp"
#include "config/command_authority.hpp"
#include "config/command_grants.hpp"
#include "config/descriptor.hpp"
#include "config/embedded_bundle.hpp"
#include "config/url_scopes.hpp"
#include "config/url/web_url.hpp"
#include "config/window_icon.hpp"
