/*
 * Puts a tray icon on the session bus and announces it to the tray host. create() exports the
 * item, builds the menu, then asks for a bus name and watches for a host. Those callbacks and the
 * menu probe lead to register_with_host(), which sends the registration once the name is owned,
 * the wait for the menu is over and a host is present. The callbacks share one State through a raw
 * pointer, so the destructor stops them before the state is freed. Calls from the host arrive
 * through item_vtable and reach the handlers of the TraySpec or read its fields.
 */
#include "framework/gtk/status_notifier_item.hpp"

#include "core/text_format.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/gtk_texts.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace yeru::framework {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
// With 20 ms between probes, 100 of them give the menu about two seconds, plus the time the
// answers take.
constexpr unsigned max_menu_probes = 100;
constexpr guint menu_probe_interval_ms = 20;

std::atomic<unsigned> g_item_count{0};

// The interface description, parsed once.
GDBusInterfaceInfo* item_interface_info() {
  // The node lives as long as the process, because the lookup returns a pointer into it. A failed
  // parse is kept too: every later call then returns null again.
  static GDBusNodeInfo* node = [] {
    const std::string xml(status_notifier_item_xml);
    return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  }();
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, item_interface) : nullptr;
}

// Icon pixels as the item interface wants them: ARGB32 in network byte order.
GVariant* pixmaps_of(const std::optional<TrayImage>& image) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // The pixel count must match exactly: a 2 x 2 image needs 16 bytes. An image that is missing,
  // empty or of the wrong size gives an empty array, which still has the type the property needs.
  if (image && image->width > 0 && image->height > 0 &&
      image->rgba.size() == static_cast<std::size_t>(image->width) * image->height * 4) {
    Bytes argb(image->rgba.size());
    for (std::size_t at = 0; at < image->rgba.size(); at += 4) {
      // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Writing single
      // bytes gives the same order on any processor.
      argb[at] = image->rgba[at + 3];
      argb[at + 1] = image->rgba[at];
      argb[at + 2] = image->rgba[at + 1];
      argb[at + 3] = image->rgba[at + 2];
    }
    // This copies the pixels, so argb may go at the end of the block; the builder then takes over
    // the new variant.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height),
                          bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

}  // namespace

// Owned by the item, but known by address to the exported object, the bus callbacks, the timer and
// the menu entries. It must therefore stay at one address from its registration in create() on.
struct StatusNotifierItem::State {
  std::string id;
  TraySpec spec;
  std::string bus_name;
  glib::ObjectPtr<GDBusConnection> connection;
  glib::ObjectPtr<DbusmenuServer> menu_server;
  glib::ObjectPtr<DbusmenuMenuitem> menu_root;
  // An id of 0 means there is nothing to undo, and the destructor skips it.
  guint object_id = 0;
  guint name_owner_id = 0;
  guint watcher_watch_id = 0;
  bool name_acquired = false;
  bool watcher_present = false;
  // Never reset, so the notice is printed once per item even when hosts come and go.
  bool told_no_host = false;
  // libdbusmenu exports the menu once its own bus connection is ready, which can be after our
  // name is owned: a host that reads the menu as soon as the item registers would find nothing.
  bool menu_exported = false;
  // Counts answered probes, failed ones included.
  unsigned menu_probes = 0;
  // Not 0 only while a timer is waiting; together with menu_probe_running it keeps a second probe
  // from starting.
  guint menu_probe_timer = 0;
  glib::ObjectPtr<GCancellable> menu_probe_cancel = glib::adopt_object(g_cancellable_new());
  bool menu_probe_running = false;

  void register_with_host();
  void probe_menu();
  void menu_probe_answered(bool exported);
  void icon_event(TrayIconEvent event);
  GVariant* property(const gchar* name) const;
};

namespace {

void run_guarded(const char* what, const std::function<void()>& handler) {
  // Handlers run inside D-Bus dispatch; no exception may cross back into GLib.
  try {
    handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[yeru] tray %s failed: %s\n", what, e.what());
  }
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  TrayIconEvent event;
  const std::string name(method);
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    event.position = {x, y};
    event.button = name == "Activate" ? MouseButton::left : name == "ContextMenu" ? MouseButton::right : MouseButton::middle;
  }
  // The host gets its reply before the handler runs, so a slow handler does not keep it waiting.
  // The call takes over the invocation, which is why the name and the position were copied first.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Scrolling over the icon means nothing to us.
  if (name != "Scroll") state->icon_event(event);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
  GVariant* value = static_cast<StatusNotifierItem::State*>(data)->property(property);
  // GIO expects the error to be set whenever a getter returns null.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

const GDBusInterfaceVTable item_vtable = {&on_method_call, &on_get_property, nullptr, {}};

// Gets no state on purpose: the registration call is not cancelled with the item, so its answer
// may come after the state is freed. A refusal is only printed, and does not by itself lead to
// another attempt.
void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  const glib::ErrorPtr error(raw_error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error) std::fprintf(stderr, "[yeru] tray: the tray host refused the icon: %s\n", error->message);
}

// One for each clickable entry, with its own copy of the id. The signal connection owns it and
// deletes it when the handler goes; the state is only borrowed.
struct MenuActivation {
  StatusNotifierItem::State* state;
  std::string id;
};

void on_menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* activation = static_cast<const MenuActivation*>(data);
  const auto& handler = activation->state->spec.on_menu_item;
  if (handler) run_guarded("menu item", [&] { handler(activation->id); });
}

// Builds a single level of entries in the order of the spec. Separators get no label and no
// handler.
glib::ObjectPtr<DbusmenuMenuitem> build_menu(StatusNotifierItem::State& state) {
  auto root = glib::adopt_object(dbusmenu_menuitem_new());
  for (const auto& item : state.spec.menu) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (item.kind == MenuItem::Kind::separator) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_menu_item_activated),
                            new MenuActivation{&state, item.id},
                            [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
                            static_cast<GConnectFlags>(0));
    }
    dbusmenu_menuitem_child_append(root.get(), entry);
    g_object_unref(entry);  // the parent holds it
  }
  return root;
}

}  // namespace

void StatusNotifierItem::State::probe_menu() {
  // The name, the host and the timer can each lead here while the menu is still missing; only one
  // probe may be running or waiting.
  if (menu_probe_running || menu_probe_timer != 0) return;
  menu_probe_running = true;
  // The call goes over the bus to our own unique name, so it finds the menu only where a host
  // could find it too.
  g_dbus_connection_call(
      connection.get(), g_dbus_connection_get_unique_name(connection.get()), menu_path,
      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      menu_probe_cancel.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
        const glib::ErrorPtr error(raw_error);
        // Cancelled only when the item is gone: the state must not be touched then.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // Stays false after an error such as a timeout, which then counts as one more probe
        // without the menu.
        bool exported = false;
        if (reply != nullptr) {
          const gchar* xml = nullptr;
          // The text is borrowed from the reply, so the search has to be done before the reply is
          // released.
          g_variant_get(reply, "(&s)", &xml);
          exported = xml != nullptr && std::string_view(xml).find(menu_interface) != std::string_view::npos;
          g_variant_unref(reply);
        }
        static_cast<State*>(data)->menu_probe_answered(exported);
      },
      this);
}

void StatusNotifierItem::State::menu_probe_answered(bool exported) {
  menu_probe_running = false;
  ++menu_probes;
  if (exported || menu_probes >= max_menu_probes) {
    if (!exported) std::fprintf(stderr, "[yeru] tray: the menu is not on the bus yet; registering without waiting\n");
    // Also set when the probes have run out, although the menu was not seen: otherwise
    // register_with_host() would start probing again and the icon would never register.
    menu_exported = true;
    register_with_host();
    return;
  }
  menu_probe_timer = g_timeout_add(
      menu_probe_interval_ms,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<State*>(data);
        // Cleared before the next probe, because probe_menu() does nothing while a timer id is
        // set, and this source ends when the callback returns.
        self->menu_probe_timer = 0;
        self->probe_menu();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Called whenever one of its conditions changes; the last one to be met sends the registration. If
// the host is there first, gaining the name starts the probes, and the probe that finds the menu
// comes back here and registers. A host that appears later passes all the checks at once, so the
// item registers anew with each one.
void StatusNotifierItem::State::register_with_host() {
  if (!name_acquired) return;
  if (!menu_exported) {
    probe_menu();
    return;
  }
  if (!watcher_present) {
    if (!told_no_host) {
      std::fprintf(stderr, "[yeru] tray: no tray host on the session bus (%s); the icon waits for one\n", watcher_name);
      told_no_host = true;
    }
    return;
  }
  g_dbus_connection_call(connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &on_registered, nullptr);
}

void StatusNotifierItem::State::icon_event(TrayIconEvent event) {
  if (spec.on_icon_event) run_guarded("icon event", [&] { spec.on_icon_event(event); });
}

// Returns a new value, which GIO takes over, or null for a name it does not know;
// on_get_property() turns that null into a D-Bus error.
GVariant* StatusNotifierItem::State::property(const gchar* name) const {
  const std::string property(name);
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(id.c_str());
  if (property == "Title" || property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "Menu") return g_variant_new_object_path(menu_path);
  // Hosts open the menu themselves on a left click only when the item says it is a menu.
  if (property == "ItemIsMenu") return g_variant_new_boolean(spec.menu_on_left_click);
  if (property == "IconPixmap") return pixmaps_of(spec.icon);
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return pixmaps_of(std::nullopt);
  if (property == "ToolTip") {
    // The tooltip text goes into the title field; the icon name, the pixmaps and the longer text
    // stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(std::nullopt), spec.tooltip.c_str(), "");
  }
  return nullptr;
}

Result<std::shared_ptr<StatusNotifierItem>> StatusNotifierItem::create(std::string id, const TraySpec& tray_spec) {
  GDBusInterfaceInfo* interface = item_interface_info();
  if (interface == nullptr) return Error{"the tray item's interface does not parse"};
  GError* raw_error = nullptr;
  auto connection = glib::adopt_object(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  const glib::ErrorPtr error(raw_error);
  if (!connection) return Error{format_text("no session bus for the tray: {}", error ? error->message : "unknown")};

  auto state = std::make_unique<State>();
  state->id = id;
  state->spec = tray_spec;
  state->connection = std::move(connection);
  // Process id and counter keep the names apart: the second item of process 4242 is
  // org.kde.StatusNotifierItem-4242-2.
  state->bus_name = format_text("org.kde.StatusNotifierItem-{}-{}", static_cast<long>(::getpid()), ++g_item_count);

  GError* raw_export_error = nullptr;
  // Exported before the name is requested, so a host that learns the name finds the object already
  // answering.
  state->object_id = g_dbus_connection_register_object(state->connection.get(), item_path, interface, &item_vtable,
                                                       state.get(), nullptr, &raw_export_error);
  const glib::ErrorPtr export_error(raw_export_error);
  // Returning here needs no cleanup beyond freeing the state, since neither the name nor the watch
  // exists yet.
  if (state->object_id == 0) {
    return Error{format_text("the tray item cannot be exported: {}", export_error ? export_error->message : "unknown")};
  }

  state->menu_root = build_menu(*state);
  state->menu_server = glib::adopt_object(dbusmenu_server_new(menu_path));
  dbusmenu_server_set_root(state->menu_server.get(), state->menu_root.get());

  // The pointer stays valid when the state moves into the item below: the move changes the owner,
  // not the address.
  auto* raw_state = state.get();
  state->name_owner_id = g_bus_own_name_on_connection(
      state->connection.get(), state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->name_acquired = true;
        self->register_with_host();
      },
      [](GDBusConnection*, const gchar* name, gpointer) {
        std::fprintf(stderr, "[yeru] tray: lost the bus name %s\n", name);
      },
      raw_state, nullptr);
  // Called at once with the current state, and again whenever a host comes or goes.
  state->watcher_watch_id = g_bus_watch_name_on_connection(
      state->connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->watcher_present = true;
        self->register_with_host();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        self->watcher_present = false;
        // Sends nothing without a host, but starts the menu probes early or prints the notice
        // about the missing host.
        self->register_with_host();
      },
      raw_state, nullptr);
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(id), std::move(state)));
}

StatusNotifierItem::StatusNotifierItem(std::string id, std::unique_ptr<State> state)
    : Tray(std::move(id)), m_state(std::move(state)) {}

StatusNotifierItem::~StatusNotifierItem() {
  // After these no callback can reach the state any more.
  g_cancellable_cancel(m_state->menu_probe_cancel.get());
  // The timer clears its id when it fires, so an id found here belongs to a source that is still
  // waiting.
  if (m_state->menu_probe_timer != 0) g_source_remove(m_state->menu_probe_timer);
  if (m_state->watcher_watch_id != 0) g_bus_unwatch_name(m_state->watcher_watch_id);
  if (m_state->name_owner_id != 0) g_bus_unown_name(m_state->name_owner_id);
  // Needs the connection, which is released only afterwards, together with the state.
  if (m_state->object_id != 0) g_dbus_connection_unregister_object(m_state->connection.get(), m_state->object_id);
}

}  // namespace yeru::framework
