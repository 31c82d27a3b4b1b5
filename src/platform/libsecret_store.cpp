#include "platform/libsecret_store.hpp"

#include "core/utf8.hpp"
#include "platform/detail/call_deadline.hpp"
#include "platform/detail/glib_loop_thread.hpp"
#include "platform/detail/prompt_watching_service.hpp"

#include <map>
#include <utility>

namespace yeru::platform {

// The store's own GLib loop; libsecret takes its context as the thread-default one and
// delivers its answers there too.
struct LibsecretStore::Loop : detail::GlibLoopThread {};

namespace {

struct SchemaUnref {
  void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;

struct HashUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

// A schema that names exactly the query's attributes, all texts. The schema's name is stored
// with each item (xdg:schema) and matched on lookup, so items of other programs that happen
// to use the same attribute names are never read or replaced.
SchemaPtr make_schema(const SecretQuery& query) {
  GHashTable* names = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  for (const auto& entry : query.attributes) {
    g_hash_table_insert(names, g_strdup(entry.first.c_str()), GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  }
  SchemaPtr schema(secret_schema_newv(query.schema.c_str(), SECRET_SCHEMA_NONE, names));
  g_hash_table_unref(names);
  return schema;
}

HashPtr make_attributes(const SecretQuery& query) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [name, value] : query.attributes) {
    g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.c_str()));
  }
  return HashPtr(table);
}

bool is_unreachable(const GError& error) {
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  // No bus, no service on it, a service that does not answer, or a prompt the user dismissed.
  return error.domain == G_DBUS_ERROR || error.domain == G_IO_ERROR;
}

// A request that went out may still be carried out when a hung service goes on.
SecretError timed_out_error() {
  return SecretError{SecretFailure::timed_out,
                     "the secret service did not answer in time, so whether the call took effect is unknown"};
}

SecretError to_secret_error(const GError* error) {
  if (error == nullptr) return SecretError{SecretFailure::failed, "the secret service gave no answer"};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timed_out_error();
  const std::string message = to_valid_utf8(error->message != nullptr ? error->message : "");
  return SecretError{is_unreachable(*error) ? SecretFailure::unavailable : SecretFailure::failed, message};
}

}  // namespace

// What the store keeps from one call to the next, used on its loop's thread only: the
// service with its connection and open session, and one schema per shape of query. Getting
// the service, opening a session (a key exchange) or making a schema for every call costs
// more than the call itself. Each call in flight holds it, so it outlives the loop's end.
//
// A session lives in the service's process: when that process ends (a crash, a restart of
// the keyring), the session is gone, and a call that still names it fails. So the service
// is kept only while the bus name has the owner the session was opened with.
struct LibsecretStore::Connection {
  SecretService* service = nullptr;  // a reference of ours
  std::string owner;                 // the unique bus name that owned the service at its opening
  std::map<std::string, SchemaPtr, std::less<>> schemas;
  // The deadline of the call being made (calls take turns), which the service's prompts
  // hold off while the user answers them.
  std::weak_ptr<detail::CallDeadline> in_flight;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { drop_service(); }

  void drop_service() {
    if (service != nullptr) g_object_unref(std::exchange(service, nullptr));
    owner.clear();
  }

  void keep_service(SecretService* opened) {
    drop_service();
    service = opened;
    owner = current_owner(opened);
  }

  static std::string current_owner(SecretService* of) {
    gchar* name = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(of));
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
  }

  // Whether the service's session has gone with the process that held it: the bus name has
  // another owner now, or none.
  bool owner_changed() const { return service != nullptr && (owner.empty() || current_owner(service) != owner); }

  // The service as long as its bus connection is open, its owner is the one it was opened
  // with, and it has what the call needs; else it is let go, and the next call connects anew.
  SecretService* usable_service(SecretServiceFlags needed) {
    if (service == nullptr) return nullptr;
    if (g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))) || owner_changed()) {
      drop_service();
      return nullptr;
    }
    return (secret_service_get_flags(service) & needed) == needed ? service : nullptr;
  }

  const SecretSchema* schema_for(const SecretQuery& query) {
    std::string shape = query.schema;  // names hold no NUL: the store's checks refused them
    for (const auto& entry : query.attributes) {
      shape += '\0';
      shape += entry.first;
    }
    auto found = schemas.find(shape);
    if (found == schemas.end()) found = schemas.emplace(std::move(shape), make_schema(query)).first;
    return found->second.get();
  }
};

namespace {

using Connection = LibsecretStore::Connection;

template <class Done>
struct Pending;
template <class Done>
using Step = void (*)(Pending<Done>* pending);

// What one asynchronous call carries from step to step; freed by its last step.
template <class Done>
struct Pending {
  Done done;
  std::shared_ptr<Connection> connection;
  const SecretSchema* schema = nullptr;  // the connection's
  HashPtr attributes;
  SecretServiceFlags needed = SECRET_SERVICE_NONE;
  Step<Done> first = nullptr;        // the call's first step, which a retry runs again
  bool retried = false;
  SecretService* service = nullptr;  // the connection's, once had
  std::string label;                 // store only
  ValuePtr value;                    // store only
  std::string item_path;             // lookup only: the item found
  std::shared_ptr<detail::CallDeadline> deadline;
};

// A call past its deadline is answered so; the steps still under way end unanswered.
template <class Done>
Pending<Done>* start_pending(const std::shared_ptr<Connection>& connection, const SecretQuery& query,
                             SecretServiceFlags needed, Step<Done> first, Done done,
                             std::chrono::milliseconds answer_deadline) {
  auto* pending = new Pending<Done>{};
  pending->deadline = std::make_shared<detail::CallDeadline>(answer_deadline, [done] { done(timed_out_error()); });
  connection->in_flight = pending->deadline;
  pending->deadline->arm();
  pending->done = std::move(done);
  pending->connection = connection;
  pending->schema = connection->schema_for(query);
  pending->attributes = make_attributes(query);
  pending->needed = needed;
  pending->first = first;
  return pending;
}

// While the service waits for the user at a prompt, the call in flight has no deadline.
void watch_prompts(SecretService* service, const std::shared_ptr<Connection>& connection) {
  const auto in_flight = [weak = std::weak_ptr<Connection>(connection)] {
    const auto held = weak.lock();
    return held ? held->in_flight.lock() : nullptr;
  };
  detail::watch_prompts(service, {.started = [in_flight] { if (auto deadline = in_flight()) deadline->hold(); },
                                  .ended = [in_flight] { if (auto deadline = in_flight()) deadline->arm(); }});
}

// Runs `next` with the pending call's service: the one kept, or one opened now (with a
// session when the call needs one). When none can be had, the call is answered with why.
// The store opens a service of its own rather than libsecret's shared one, which would keep
// handing back the dead session.
template <class Done>
void with_service(Pending<Done>* pending, Step<Done> next) {
  if ((pending->service = pending->connection->usable_service(pending->needed)) != nullptr) return next(pending);
  struct Waiting {
    Pending<Done>* pending;
    Step<Done> next;
  };
  auto* waiting = new Waiting{pending, next};
  const GAsyncReadyCallback opened = [](GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Waiting> waited(static_cast<Waiting*>(data));
    GError* raw_error = nullptr;
    SecretService* service = secret_service_open_finish(result, &raw_error);
    const ErrorPtr error(raw_error);
    Pending<Done>* call = waited->pending;
    if (service == nullptr || error) {
      if (service != nullptr) g_object_unref(service);
      const std::unique_ptr<Pending<Done>> owned(call);
      return owned->done(to_secret_error(error.get()));
    }
    call->connection->keep_service(service);
    watch_prompts(service, call->connection);
    call->service = service;
    waited->next(call);
  };
  secret_service_open(detail::prompt_watching_service_type(), nullptr, pending->needed, pending->deadline->cancellable(),
                      opened, waiting);
}

// The service's error for a session it no longer has. libsecret has no code of its own for
// it and strips the remote error's name, so the keyring's own texts are all that is left.
bool is_session_error(const GError& error) {
  if (!g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) && error.domain != G_DBUS_ERROR) return false;
  gchar* remote = g_dbus_error_get_remote_error(&error);
  const bool named = remote != nullptr && std::string_view(remote) == "org.freedesktop.Secret.Error.NoSession";
  g_free(remote);
  if (named || error.message == nullptr) return named;
  const std::string_view message = error.message;
  return message == "The session does not exist" || message == "The session wrapping the secret does not exist";
}

// The process the call was sent to has left the bus (the proxy names the owner it knew
// until the bus's notice of the change reaches this thread).
bool is_gone_owner_error(const GError& error) {
  return g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// A call that failed because the session it used is gone (the keyring restarted, or its
// name changed hands while the call was on its way) runs once more from its first step on a
// new session. It stays the call in flight, so the queue's order holds.
template <class Done>
bool retried_on_new_session(Pending<Done>* pending, const GError* error) {
  if (pending->retried || error == nullptr || pending->deadline->expired()) return false;
  if (!is_session_error(*error) && !is_gone_owner_error(*error) && !pending->connection->owner_changed()) return false;
  pending->retried = true;
  pending->connection->drop_service();
  with_service(pending, pending->first);
  return true;
}

// ---- store ----

void on_stored(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<SecretStoreDone>> pending(static_cast<Pending<SecretStoreDone>*>(data));
  GError* raw_error = nullptr;
  const bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, &raw_error);
  const ErrorPtr error(raw_error);
  if ((!stored || error) && retried_on_new_session(pending.get(), error.get())) return (void)pending.release();
  if (!stored || error) return pending->done(to_secret_error(error.get()));
  pending->done(true);
}

void send_store(Pending<SecretStoreDone>* pending) {
  secret_service_store(pending->service, pending->schema, pending->attributes.get(), SECRET_COLLECTION_DEFAULT,
                       pending->label.c_str(), pending->value.get(), pending->deadline->cancellable(), &on_stored, pending);
}

// ---- remove ----

void on_removed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<SecretRemoveDone>> pending(static_cast<Pending<SecretRemoveDone>*>(data));
  GError* raw_error = nullptr;
  const bool removed = secret_service_clear_finish(SECRET_SERVICE(source), result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error && retried_on_new_session(pending.get(), error.get())) return (void)pending.release();
  if (error) return pending->done(to_secret_error(error.get()));
  pending->done(removed);
}

void send_remove(Pending<SecretRemoveDone>* pending) {
  secret_service_clear(pending->service, pending->schema, pending->attributes.get(), pending->deadline->cancellable(),
                       &on_removed, pending);
}

// ---- lookup: search by attributes, unlock a locked item (the service prompts the user),
// then read its secret; no proxy object is made for the item ----

using LookupPending = Pending<SecretLookupDone>;

SecretError locked_error() {
  // An item that stays locked was found but the user did not unlock it: that is not "no such
  // secret", and answering none would make the caller think it was never stored.
  return SecretError{SecretFailure::unavailable, "the keyring holding the secret is locked"};
}

void on_secret(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LookupPending> pending(static_cast<LookupPending*>(data));
  GError* raw_error = nullptr;
  const ValuePtr value(secret_service_get_secret_for_dbus_path_finish(SECRET_SERVICE(source), result, &raw_error));
  const ErrorPtr error(raw_error);
  if (error && retried_on_new_session(pending.get(), error.get())) return (void)pending.release();
  if (error) return pending->done(to_secret_error(error.get()));
  if (!value) return pending->done(SecretError{SecretFailure::failed, "the secret service gave the item without its secret"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  pending->done(std::optional<std::string>(std::string(bytes, length)));
}

void read_secret(LookupPending* pending) {
  secret_service_get_secret_for_dbus_path(pending->service, pending->item_path.c_str(), pending->deadline->cancellable(),
                                          &on_secret, pending);
}

void on_unlocked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<LookupPending*>(data);
  gchar** raw_unlocked = nullptr;
  // A failed or dismissed unlock leaves the item locked, which is answered as such.
  secret_service_unlock_dbus_paths_finish(SECRET_SERVICE(source), result, &raw_unlocked, nullptr);
  const StrvPtr unlocked(raw_unlocked);
  const bool opened = unlocked && g_strv_contains(unlocked.get(), pending->item_path.c_str());
  if (!opened) {
    const std::unique_ptr<LookupPending> owned(pending);
    return owned->done(locked_error());
  }
  read_secret(pending);
}

void on_searched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<LookupPending*>(data);
  gchar** raw_unlocked = nullptr;
  gchar** raw_locked = nullptr;
  GError* raw_error = nullptr;
  secret_service_search_for_dbus_paths_finish(SECRET_SERVICE(source), result, &raw_unlocked, &raw_locked, &raw_error);
  const StrvPtr unlocked(raw_unlocked);
  const StrvPtr locked(raw_locked);
  const ErrorPtr error(raw_error);
  if (error && retried_on_new_session(pending, error.get())) return;
  if (error) {
    const std::unique_ptr<LookupPending> owned(pending);
    return owned->done(to_secret_error(error.get()));
  }
  // The first item, an unlocked one before a locked one.
  if (unlocked && unlocked.get()[0] != nullptr) {
    pending->item_path = unlocked.get()[0];
    return read_secret(pending);
  }
  if (!locked || locked.get()[0] == nullptr) {
    const std::unique_ptr<LookupPending> owned(pending);
    return owned->done(std::optional<std::string>());
  }
  pending->item_path = locked.get()[0];
  const gchar* paths[] = {pending->item_path.c_str(), nullptr};
  secret_service_unlock_dbus_paths(pending->service, paths, pending->deadline->cancellable(), &on_unlocked, pending);
}

void send_search(LookupPending* pending) {
  secret_service_search_for_dbus_paths(pending->service, pending->schema, pending->attributes.get(),
                                       pending->deadline->cancellable(), &on_searched, pending);
}

}  // namespace

std::shared_ptr<LibsecretStore> LibsecretStore::create(std::chrono::milliseconds answer_deadline) {
  return std::shared_ptr<LibsecretStore>(new LibsecretStore(std::make_shared<Loop>(), answer_deadline));
}

LibsecretStore::LibsecretStore(std::shared_ptr<Loop> loop, std::chrono::milliseconds answer_deadline)
    : m_loop(std::move(loop)), m_answer_deadline(answer_deadline), m_connection(std::make_shared<Connection>()) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::do_store(const SecretQuery& query, const std::string& label, std::string secret,
                              SecretStoreDone done) {
  m_loop->invoke([connection = m_connection, query, label, secret = std::move(secret), done = std::move(done),
                  limit = m_answer_deadline]() mutable {
    auto* pending = start_pending(connection, query, SECRET_SERVICE_OPEN_SESSION, &send_store, std::move(done), limit);
    const char* type = is_valid_utf8(secret) ? "text/plain" : "application/octet-stream";
    pending->label = std::move(label);
    pending->value.reset(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), type));
    with_service(pending, pending->first);
  });
}

void LibsecretStore::do_lookup(const SecretQuery& query, SecretLookupDone done) {
  m_loop->invoke([connection = m_connection, query, done = std::move(done), limit = m_answer_deadline]() mutable {
    auto* pending = start_pending(connection, query, SECRET_SERVICE_OPEN_SESSION, &send_search, std::move(done), limit);
    with_service(pending, pending->first);
  });
}

void LibsecretStore::do_remove(const SecretQuery& query, SecretRemoveDone done) {
  m_loop->invoke([connection = m_connection, query, done = std::move(done), limit = m_answer_deadline]() mutable {
    auto* pending = start_pending(connection, query, SECRET_SERVICE_NONE, &send_remove, std::move(done), limit);
    with_service(pending, pending->first);
  });
}

}  // namespace yeru::platform
