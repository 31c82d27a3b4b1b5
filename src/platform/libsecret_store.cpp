#include "platform/libsecret_store.hpp"

#include "core/utf8.hpp"
#include "platform/detail/glib_loop_thread.hpp"

#include <libsecret/secret.h>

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

SecretError to_secret_error(const GError* error) {
  if (error == nullptr) return SecretError{SecretFailure::failed, "the secret service gave no answer"};
  const std::string message = to_valid_utf8(error->message != nullptr ? error->message : "");
  return SecretError{is_unreachable(*error) ? SecretFailure::unavailable : SecretFailure::failed, message};
}

// What one asynchronous call carries to its completion; freed there.
template <class Done>
struct Pending {
  Done done;
  SchemaPtr schema;
  HashPtr attributes;
};

template <class Done>
std::unique_ptr<Pending<Done>> start_pending(const SecretQuery& query, Done done) {
  return std::unique_ptr<Pending<Done>>(new Pending<Done>{std::move(done), make_schema(query), make_attributes(query)});
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<SecretStoreDone>> pending(static_cast<Pending<SecretStoreDone>*>(data));
  GError* raw_error = nullptr;
  const bool stored = secret_password_store_finish(result, &raw_error);
  const ErrorPtr error(raw_error);
  if (!stored || error) return pending->done(to_secret_error(error.get()));
  pending->done(true);
}

void on_removed(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<SecretRemoveDone>> pending(static_cast<Pending<SecretRemoveDone>*>(data));
  GError* raw_error = nullptr;
  const bool removed = secret_password_clear_finish(result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return pending->done(to_secret_error(error.get()));
  pending->done(removed);
}

void on_found(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<SecretLookupDone>> pending(static_cast<Pending<SecretLookupDone>*>(data));
  GError* raw_error = nullptr;
  GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return pending->done(to_secret_error(error.get()));
  if (items == nullptr) return pending->done(std::optional<std::string>());
  auto* item = SECRET_ITEM(items->data);
  SecretResult<std::optional<std::string>> answer = std::optional<std::string>();
  // An item that stays locked was found but the user did not unlock it: that is not "no
  // such secret", and answering none would make the caller think it was never stored.
  if (secret_item_get_locked(item)) {
    answer = SecretError{SecretFailure::unavailable, "the keyring holding the secret is locked"};
  } else if (const ValuePtr value{secret_item_get_secret(item)}) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    answer = std::optional<std::string>(std::string(bytes, length));
  } else {
    answer = SecretError{SecretFailure::failed, "the secret service gave the item without its secret"};
  }
  g_list_free_full(items, g_object_unref);
  pending->done(std::move(answer));
}

void on_service(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending<SecretLookupDone>*>(data);
  GError* raw_error = nullptr;
  SecretService* service = secret_service_get_finish(result, &raw_error);
  const ErrorPtr error(raw_error);
  if (service == nullptr || error) {
    const std::unique_ptr<Pending<SecretLookupDone>> owned(pending);
    return owned->done(to_secret_error(error.get()));
  }
  // Unlocks what it finds (the service prompts the user) and loads the first item's secret.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  secret_service_search(service, pending->schema.get(), pending->attributes.get(), flags, nullptr, &on_found, pending);
  g_object_unref(service);
}

}  // namespace

std::shared_ptr<LibsecretStore> LibsecretStore::create() {
  return std::shared_ptr<LibsecretStore>(new LibsecretStore(std::make_shared<Loop>()));
}

LibsecretStore::LibsecretStore(std::shared_ptr<Loop> loop) : m_loop(std::move(loop)) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::do_store(const SecretQuery& query, const std::string& label, std::string secret,
                              SecretStoreDone done) {
  m_loop->invoke([pending = start_pending(query, std::move(done)), label, secret = std::move(secret)]() mutable {
    const char* type = is_valid_utf8(secret) ? "text/plain" : "application/octet-stream";
    const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), type));
    auto* owned = pending.release();  // the completion frees it
    secret_password_storev_binary(owned->schema.get(), owned->attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &on_stored, owned);
  });
}

void LibsecretStore::do_lookup(const SecretQuery& query, SecretLookupDone done) {
  m_loop->invoke([pending = start_pending(query, std::move(done))]() mutable {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, &on_service, pending.release());
  });
}

void LibsecretStore::do_remove(const SecretQuery& query, SecretRemoveDone done) {
  m_loop->invoke([pending = start_pending(query, std::move(done))]() mutable {
    auto* owned = pending.release();  // the completion frees it
    secret_password_clearv(owned->schema.get(), owned->attributes.get(), nullptr, &on_removed, owned);
  });
}

}  // namespace yeru::platform
