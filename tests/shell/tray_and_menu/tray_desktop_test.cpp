/*
 * Checks the tray as a tray host on the session bus meets it: registration, properties, menu
 * layout, clicks, and the case where no host exists. In the first test the main thread runs the
 * event loop while a second thread plays the host with blocking calls. The watcher answers on the
 * loop and passes the registered name through a mailbox to the host side, which sends its calls to
 * that name. The main thread joins the host only after the loop has returned, so the host thread
 * must end the loop on every path.
 */
#include "shell/tray_and_menu/tray.hpp"

#include "shell/capture/capture_window.hpp"
#include "shell/setup/managed_states.hpp"
#include "support/desktop_calls.hpp"
#include "support/secret_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace yeru::shell {
namespace {

using yeru::testing::blank_page;
using yeru::testing::GuiHarness;
using yeru::testing::GuiOptions;
using yeru::testing::Mailbox;
using yeru::testing::wait_until;

// GDBus checks incoming calls against this description, so the handler below need not test the
// method name or the argument's type.
constexpr const char* watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "</interface></node>";

// A tray host's watcher of our own on the test's bus: it owns the watcher's name and notes
// the items that register. Runs on the main loop.
struct TestWatcher {
  // Carries the names from the main loop, where the handler runs, to the test thread that waits
  // for them.
  Mailbox<std::string> registered;
  guint owner = 0;
  guint object = 0;

  // GDBus delivers calls to the main context of the thread that registers the object. This must
  // therefore run on the main loop, which is why the test posts it there.
  void start(GDBusConnection* bus) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          // "&s" only borrows the text from the parameters, which live as long as this call; the
          // mailbox holds std::string and so keeps its own copy.
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<TestWatcher*>(data)->registered.put(service);
          // The method returns no values, but the caller still waits for a reply.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is exported before the name is requested, so whoever sees the name appear finds
    // the object already in place.
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    owner = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  }
};

// A private connection of the test thread, so its blocking calls need no loop.
struct HostSide {
  GDBusConnection* bus = nullptr;
  // Bus name of the tray item and destination of each call; it must be filled in before call() is
  // used.
  std::string item;

  HostSide() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // The message bus flag makes the connection introduce itself to the bus and receive a unique
    // name, which it needs to call others. A failure leaves bus null, and the test checks for
    // that.
    bus = g_dbus_connection_new_for_address_sync(address, static_cast<GDBusConnectionFlags>(
                                                              G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
  }
  ~HostSide() {
    if (bus != nullptr) g_object_unref(bus);
  }
  // Blocks for at most 5000 ms. The caller owns the reply; on an error the test is marked as
  // failed and the result is null. A freshly built parameters value is taken over by the call.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
};

TEST(TrayOnTheBus, TheHostReadsTheItemAndItsMenuAndItsClicksWork) {
  GuiHarness harness(GuiOptions{.pages = {{"/index.html", blank_page}, {"/capture.html", blank_page}}});
  ASSERT_TRUE(register_managed_states(*harness.app));
  TestWatcher watcher;
  int exit_code = -1;
  // Each flag is written by one thread and read by the other: the host sets quit_clicked, the main
  // thread sets loop_ended.
  std::atomic<bool> quit_clicked{false};
  std::atomic<bool> loop_ended{false};
  // A failed ASSERT returns from this lambda only, not from the test, and leaving it runs the
  // EndLoop destructor.
  std::thread host([&] {
    // Whatever happens here, the loop must end: the quit item ends it with 0, anything else
    // that returns early with 99. Once quit is clicked its own exit must win, so the fallback
    // waits for the loop to end before it steps in.
    struct EndLoop {
      GuiHarness& harness;
      std::atomic<bool>& quit_clicked;
      std::atomic<bool>& loop_ended;
      ~EndLoop() {
        // If the loop does not end within the time wait_until allows, the fallback still fires, so
        // a quit item that does nothing shows up as exit code 99 and not as a hanging test.
        if (quit_clicked && wait_until([&] { return loop_ended.load(); })) return;
        harness.backend->request_exit(99);
      }
    } end_loop{harness, quit_clicked, loop_ended};
    HostSide side;
    ASSERT_NE(side.bus, nullptr);
    auto main_window = harness.open_window("main", "index.html");
    harness.app->post_to_main([&] { watcher.start(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); });
    // The watcher's name has to be owned before the tray is built; otherwise the tray meets the
    // situation of the second test, a bus without a host.
    ASSERT_TRUE(wait_until([&] { return yeru::testing::bus_name_has_owner("org.kde.StatusNotifierWatcher"); }));
    framework::TrayImage icon{3, 2, {}};
    // Six pixels fill 3 x 2. The four channels differ, so a wrong byte order cannot go unnoticed.
    for (int pixel = 0; pixel < 6; ++pixel) icon.rgba.insert(icon.rgba.end(), {1, 2, 3, 4});
    ASSERT_TRUE(build_tray(*harness.app, icon));
    const auto registered = watcher.registered.wait();
    ASSERT_TRUE(registered);
    side.item = *registered;
    EXPECT_TRUE(side.item.starts_with("org.kde.StatusNotifierItem-"));

    GVariant* all = side.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    ASSERT_NE(all, nullptr);
    // GetAll answers with a tuple whose single member is the dictionary of properties.
    GVariant* properties = g_variant_get_child_value(all, 0);
    // Prints a property without type annotations. A missing one becomes "(absent)", so the
    // comparison fails with a readable text.
    const auto text = [&](const char* name) {
      GVariant* value = g_variant_lookup_value(properties, name, nullptr);
      if (value == nullptr) return std::string("(absent)");
      gchar* printed = g_variant_print(value, FALSE);
      std::string result(printed);
      g_free(printed);
      g_variant_unref(value);
      return result;
    };
    EXPECT_EQ(text("Category"), "'ApplicationStatus'");
    EXPECT_EQ(text("Status"), "'Active'");
    EXPECT_EQ(text("ItemIsMenu"), "false");
    EXPECT_EQ(text("Menu"), "'/MenuBar'");
    EXPECT_EQ(text("ToolTip"), "('', [], 'Yeru', '')");
    // 3 x 2 pixels, ARGB in network order: alpha first.
    EXPECT_EQ(text("IconPixmap").substr(0, 32), "[(3, 2, [0x04, 0x01, 0x02, 0x03,");
    g_variant_unref(properties);
    g_variant_unref(all);

    // The menu as a host lays it out: three items in order, each with its text.
    GVariant* layout = side.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    // The reply is a revision number followed by the root node. A node is its id, its properties
    // and its children, so child 2 of the root is the item list.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::map<std::string, gint32> ids;
    std::vector<std::string> labels;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child node is wrapped in a variant and must be unwrapped before its fields can be
      // read.
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      gint32 id = 0;
      GVariant* props = nullptr;
      GVariant* grandchildren = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
      const gchar* label = nullptr;
      // The ids are the tray's own choice, so they are read from the layout and filed under the
      // text a user would see. An entry without a label is left out.
      if (g_variant_lookup(props, "label", "&s", &label)) {
        labels.push_back(label);
        ids[label] = id;
      }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"\u663e\u793a Yeru", "\u5feb\u901f\u6355\u83b7", "\u9000\u51fa"}));
    // The label must be one collected above: for any other the map yields 0, which is the root's
    // id.
    const auto click = [&](const std::string& label) {
      g_variant_unref(side.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", ids[label], "clicked", g_variant_new_int32(0), 0u)));
    };

    click("\u663e\u793a Yeru");  // show
    EXPECT_TRUE(wait_until([&] { return yeru::testing::answered_true(main_window->is_visible()); }));
    EXPECT_TRUE(wait_until([&] { return yeru::testing::answered_true(main_window->is_focused()); }));
    // Hidden again, so that the next check can pass only if Activate shows the window.
    ASSERT_TRUE(main_window->hide());
    g_variant_unref(side.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
    EXPECT_TRUE(wait_until([&] { return yeru::testing::answered_true(main_window->is_visible()); }));
    ASSERT_TRUE(main_window->hide());
    g_variant_unref(side.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 10, 10)));
    // The absence of an effect cannot be polled for, so the call gets 200 ms in which a wrong
    // reaction would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(yeru::testing::answered_true(main_window->is_visible()));  // a right click opens the menu, nothing else

    click("\u5feb\u901f\u6355\u83b7");  // capture
    EXPECT_TRUE(wait_until([&] { return harness.app->window(capture_window_label) != nullptr; }));
    // Set before the click: from here on the EndLoop destructor first waits for the loop to end by
    // itself, so its 99 cannot overtake the 0 of the quit item.
    quit_clicked = true;
    click("\u9000\u51fa");  // quit: the loop ends with code 0
  });
  exit_code = harness.backend->run();
  // Set before the join, because the host thread may be waiting for this flag in the EndLoop
  // destructor.
  loop_ended = true;
  host.join();
  EXPECT_EQ(exit_code, 0);
}

TEST(TrayOnTheBus, NoTrayHostIsLoggedAndTheProgramGoesOn) {
  GuiHarness harness;
  harness.run([&] {
    ::testing::internal::CaptureStderr();
    // One opaque white pixel. Building succeeds even though nobody is there to show the tray.
    EXPECT_TRUE(build_tray(*harness.app, framework::TrayImage{1, 1, Bytes(4, 255)}));
    EXPECT_TRUE(wait_until([&] { return harness.app->post_to_main([] {}); }));
    // The message may come only after build_tray has returned, so the capture stays open a little
    // longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("[yeru] tray: no tray host on the session bus"), std::string::npos) << logged;
  });
}

}  // namespace
}  // namespace yeru::shell
