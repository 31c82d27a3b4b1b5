/*
 * Asks the settings portal for the colour scheme in one blocking D-Bus call and turns the number
 * it gets back into a Theme. Nothing is kept between calls, so a change of the setting shows at
 * the next call, and each failure on the way ends as an empty optional instead of an error.
 */
#include "framework/gtk/settings_portal.hpp"


#include <gio/gio.h>

namespace yeru::framework {

namespace {

constexpr int portal_patience_ms = 200;

// The portal wraps the value in one or two variants, depending on its version.
GVariant* unwrap(GVariant* value) {
  // Each round takes the inner value before it drops the outer one, so the caller's reference is
  // used up and the result is the caller's to release.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

}  // namespace

std::optional<Theme> portal_color_scheme() {
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  if (bus == nullptr) {
    g_clear_error(&raw_error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, portal_patience_ms, nullptr, &raw_error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&raw_error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  value = unwrap(value);
  std::optional<Theme> theme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // 1: prefer dark, 2: prefer light, 0: no preference.
    const guint32 scheme = g_variant_get_uint32(value);
    // Any other number leaves the theme empty, as 0 does.
    if (scheme == 1) theme = Theme::dark;
    if (scheme == 2) theme = Theme::light;
  }
  if (value != nullptr) g_variant_unref(value);
  return theme;
}

}  // namespace yeru::framework
