/*
 * Subclasses libsecret's service type so that a PromptWatch attached to the service object hears
 * of each prompt. The subclass replaces the prompt_async slot, reports the start, runs the
 * inherited method, and reports the end from its completion callback.
 */
#include "platform/detail/prompt_watching_service.hpp"

#include <memory>
#include <utility>

namespace yeru::platform::detail {

namespace {

constexpr const char* watch_key = "yeru-prompt-watch";

SecretServiceClass* parent_class = nullptr;

PromptWatch* watch_of(SecretService* service) {
  return static_cast<PromptWatch*>(g_object_get_data(G_OBJECT(service), watch_key));
}

// A service without a watch, or a watch with this callback empty, is passed over silently.
void tell(SecretService* service, std::function<void()> PromptWatch::*which) {
  if (PromptWatch* watch = watch_of(service); watch != nullptr && watch->*which) (watch->*which)();
}

// The prompt's own answer, passed on once the watch has heard that it ended.
struct Forward {
  SecretService* service;  // a reference of ours
  GAsyncReadyCallback callback;
  gpointer user_data;
};

void on_prompted(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Forward> forward(static_cast<Forward*>(data));
  // The watch hears first, because the caller's callback may start the next step; our reference
  // keeps the service alive through both.
  tell(forward->service, &PromptWatch::ended);
  forward->callback(source, result, forward->user_data);
  g_object_unref(forward->service);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer user_data) {
  tell(self, &PromptWatch::started);
  auto* forward = new Forward{SECRET_SERVICE(g_object_ref(self)), callback, user_data};
  parent_class->prompt_async(self, prompt, return_type, cancellable, &on_prompted, forward);
}

void class_init(gpointer type_class, gpointer) {
  // The inherited class is kept because its slot still does the real prompting.
  parent_class = static_cast<SecretServiceClass*>(g_type_class_peek_parent(type_class));
  static_cast<SecretServiceClass*>(type_class)->prompt_async = &prompt_async;
}

}  // namespace

GType prompt_watching_service_type() {
  // Registered once, since GLib refuses a second type of the same name; the parent's sizes suffice
  // as no fields are added.
  static const GType type = [] {
    GTypeQuery parent{};
    g_type_query(SECRET_TYPE_SERVICE, &parent);
    return g_type_register_static_simple(SECRET_TYPE_SERVICE, "YeruPromptWatchingService", parent.class_size,
                                         &class_init, parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

void watch_prompts(SecretService* service, PromptWatch watch) {
  // Watching again frees the earlier watch; the last one is freed with the service.
  g_object_set_data_full(G_OBJECT(service), watch_key, new PromptWatch(std::move(watch)),
                         [](gpointer data) { delete static_cast<PromptWatch*>(data); });
}

}  // namespace yeru::platform::detail
