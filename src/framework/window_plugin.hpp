#pragma once
// The window commands of the framework's window plugin ("plugin:window|<name>") that the
// pages of our windows use on undecorated windows: show, hide, close, focus, move, resize,
// minimize, maximize, move and resize drags, and the geometry and state queries. The bridge calls it once the grant check passed;
// the target is the window named by the `label` argument, else the caller's own.

#include "core/answer.hpp"
#include "core/json.hpp"
#include "framework/app.hpp"

#include <memory>
#include <string_view>

namespace yeru::framework {

class Webview;

// False when `name` is not one of the commands handled here (the bridge then answers that
// it is not supported); otherwise the call is settled. Main thread.
bool handle_window_command(const App& app, std::string_view name, const Json& args,
                           const std::shared_ptr<Webview>& caller, const Resolver& resolver);

}  // namespace yeru::framework
