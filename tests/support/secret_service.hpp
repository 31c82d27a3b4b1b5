#pragma once
// A real Secret Service for one test: gnome-keyring's daemon on the test's private session
// bus, its login keyring created and unlocked with a password, kept in the test's temporary
// home. Stopped by the test.

#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <memory>

namespace yeru::testing {

inline bool bus_name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

class SecretService {
 public:
  SecretService() { start(); }
  // A daemon left stopped would not hear the end it is sent.
  ~SecretService() {
    if (m_daemon) ::kill(m_daemon->pid(), SIGCONT);
  }
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;
  bool ready() const { return m_ready; }

  // Stops the daemon as a hung process would be: it keeps its name and its socket, and what
  // is sent to it waits there, unanswered, until it goes on.
  void stall() { ::kill(m_daemon->pid(), SIGSTOP); }
  void go_on() { ::kill(m_daemon->pid(), SIGCONT); }

  // Kills the daemon as a crash would (its clients are not told) and starts it again on the
  // same keyring; true once the new one owns the name.
  bool restart() {
    ::kill(m_daemon->pid(), SIGKILL);
    m_daemon.reset();
    if (!wait_until([] { return !bus_name_has_owner("org.freedesktop.secrets"); }, std::chrono::seconds(20))) return false;
    start();
    return m_ready;
  }

 private:
  void start() {
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        "test password", false);
    // Until it owns its name, a call would start a second daemon through bus activation.
    m_ready = wait_until([] { return bus_name_has_owner("org.freedesktop.secrets"); }, std::chrono::seconds(20));
    EXPECT_TRUE(m_ready) << "the keyring daemon did not come up";
  }

  TempHome m_home;
  std::unique_ptr<ChildProcess> m_daemon;
  bool m_ready = false;
};

}  // namespace yeru::testing
