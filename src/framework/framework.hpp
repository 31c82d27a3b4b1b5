#pragma once
// Our desktop webview framework: the application handle, windows and webviews, events,
// managed state, the async runtime and the command hand-off. Backends live in gtk/ (the
// desktop program) and headless/ (tests).

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/channel.hpp"
#include "framework/command_call.hpp"
#include "framework/geometry.hpp"
#include "framework/main_thread.hpp"
#include "framework/path_resolver.hpp"
#include "framework/runtime.hpp"
#include "framework/state_registry.hpp"
#include "framework/webview.hpp"
#include "framework/window.hpp"
