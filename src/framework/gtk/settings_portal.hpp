#pragma once
// The desktop's colour-scheme preference from the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme"). Internal
// to gtk/.

#include "framework/geometry.hpp"

#include <optional>

namespace yeru::framework {

// Dark or light when the portal runs and states a preference; none when it does not run,
// answers late or has no preference (the caller then asks GTK). Never starts the portal.
// Any thread; waits at most a fifth of a second.
std::optional<Theme> portal_color_scheme();

}  // namespace yeru::framework
