// The scheme of our own: its page host serves the application's pages through the page
// source; its IPC host takes the bridge's calls. Every request is finished, with an
// error if need be, and no exception crosses back into the engine.

#include "core/text_format.hpp"
#include "framework/invoke_key.hpp"
#include "framework/gtk/desktop_shared.hpp"
#include "framework/gtk/desktop_webview.hpp"
#include "framework/gtk/gtk_compat.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <variant>

namespace yeru::framework {

namespace {

using WeakShared = std::weak_ptr<DesktopBackend::Shared>;

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_bytes(WebKitURISchemeRequest* request, std::string_view body, const char* content_type,
                       const std::vector<std::pair<const char*, std::string>>& headers) {
  glib::BytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = glib::adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::adopt_object(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header map replaces the response's own headers, the content type among them.
  soup_message_headers_append(soup_headers, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::optional<std::string> decoded_path(WebKitURISchemeRequest* request) {
  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  if (raw == nullptr) return std::nullopt;
  // Escaped NULs and slashes would let a path mean something else than it shows.
  const glib::CharPtr decoded(g_uri_unescape_string(raw, "/"));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

void serve_page(WebKitURISchemeRequest* request, const std::shared_ptr<DesktopBackend::Shared>& shared) {
  try {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = decoded_path(request);
    std::optional<PageResponse> page;
    if (shared && path && shared->options.serve_page) page = shared->options.serve_page(*path);
    if (!page) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::vector<std::pair<const char*, std::string>> headers;
    if (!page->content_security_policy.empty()) {
      headers.emplace_back("Content-Security-Policy", page->content_security_policy);
    }
    const std::string_view body(reinterpret_cast<const char*>(page->body.data()), page->body.size());
    finish_with_bytes(request, body, page->mime_type.c_str(), headers);
  } catch (const std::exception& e) {
    finish_with_error(request, e.what());
  }
}

// The first bytes of a call are read where it arrives; anything beyond is read on the blocking
// pool, so a large call (a file's bytes) cannot hold the windows up.
constexpr std::size_t inline_read_bytes = large_call_bytes;

// Reads on until the end of the body (true) or until `body` holds `stop_after` bytes (false).
Result<bool> read_body_part(GInputStream* stream, std::string& body, std::size_t stop_after, std::size_t limit) {
  std::vector<char> chunk(64 * 1024);
  while (body.size() < stop_after) {
    GError* raw_error = nullptr;
    const gssize read = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &raw_error);
    const glib::ErrorPtr error(raw_error);
    if (read < 0) return Error{format_text("the call could not be read: {}", error ? error->message : "")};
    if (read == 0) return true;
    if (body.size() + static_cast<std::size_t>(read) > limit) return Error{call_too_large_text};
    body.append(chunk.data(), static_cast<std::size_t>(read));
  }
  return false;
}

// Holds `value` until the last copy goes, then frees it on the main thread: the engine's
// objects and our webviews are not to be released from a worker. When the loop has already
// ended, the value is left behind rather than freed on the wrong thread.
template <class T, class Free>
std::shared_ptr<T> freed_on_main(T* value, Free free, const std::shared_ptr<DesktopMainThread>& main_thread) {
  return std::shared_ptr<T>(value, [free, main_thread](T* held) {
    if (held == nullptr) return;
    if (main_thread->is_current()) return free(held);
    (void)main_thread->post([free, held] { free(held); });
  });
}

template <class T>
std::shared_ptr<T> gobject_freed_on_main(T* object, const std::shared_ptr<DesktopMainThread>& main_thread) {
  if (object != nullptr) g_object_ref(object);
  return freed_on_main(object, [](T* held) { g_object_unref(held); }, main_thread);
}

// Answers go back on the main thread; an answer for a page that has gone is dropped.
void finish_call(WebKitURISchemeRequest* request, const std::weak_ptr<DesktopWebview>& caller, const Answer& answer) {
  const auto webview = caller.lock();
  if (webview && webview->is_closed()) return;
  // Only the application's own pages may read an answer; to a page of any other origin, a
  // refusal and an answer look alike.
  const std::vector<std::pair<const char*, std::string>> headers = {
      {"Access-Control-Allow-Origin", std::string(page_origin)}, {"Cache-Control", "no-store"}};
  if (const auto* json = std::get_if<JsonAnswer>(&answer)) {
    finish_with_bytes(request, json->text, "application/json", headers);
  } else if (const auto* bytes = std::get_if<BytesAnswer>(&answer)) {
    const std::string_view body(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
    finish_with_bytes(request, body, "application/octet-stream", headers);
  } else {
    finish_with_bytes(request, std::get<ErrorAnswer>(answer).text, "text/plain; charset=utf-8", headers);
  }
}

Resolver::Sink answer_sink(WebKitURISchemeRequest* request, const std::shared_ptr<DesktopWebview>& webview,
                           const std::shared_ptr<DesktopMainThread>& main_thread) {
  auto held = gobject_freed_on_main(request, main_thread);
  const std::weak_ptr<DesktopWebview> caller = webview;
  return [held, caller, main_thread](Answer answer) {
    if (main_thread->is_current()) return finish_call(held.get(), caller, answer);
    (void)main_thread->post([held, caller, answer = std::move(answer)] { finish_call(held.get(), caller, answer); });
  };
}

std::optional<std::string> request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, "Origin");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The query of the invoke address, which names the part of a long call.
std::string_view query_of(std::string_view uri) {
  const auto mark = uri.find('?');
  return mark == std::string_view::npos ? std::string_view() : uri.substr(mark + 1);
}

std::size_t declared_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers != nullptr ? static_cast<std::size_t>(soup_message_headers_get_content_length(headers)) : 0;
}

// A call larger than the first read, on its way through the blocking pool and back. Freed on
// the main thread, whoever lets go last.
struct PendingCall {
  ~PendingCall() {
    // Dropped unread (the program is ending): the page still gets its answer.
    if (sink) sink(ErrorAnswer{"the application is shutting down"});
  }

  std::shared_ptr<CommandBridge> bridge;
  BridgeCaller caller;
  glib::ObjectPtr<GInputStream> stream;
  std::string body;
  Resolver::Sink sink;
  std::optional<Result<PostedCall>> posted;
  std::optional<CallPart> part;  // when the request is one part of a long call
};

// A part is taken on its own; the last one gives the whole call. Blocking pool.
// Answers whether there is a call to read now (the whole body is then in `pending.body`).
bool take_part(PendingCall& pending) {
  auto whole = pending.bridge->take_part(pending.caller, *pending.part, std::exchange(pending.body, std::string()));
  if (!whole) {
    pending.posted = Error{whole.error()};
    return false;
  }
  if (!*whole) {
    // Taken: the script sends the next part once this one is answered.
    std::exchange(pending.sink, nullptr)(JsonAnswer{"null"});
    return false;
  }
  pending.body = std::move(**whole);
  return true;
}

void read_rest_elsewhere(std::unique_ptr<PendingCall> owned, const std::shared_ptr<DesktopMainThread>& main_thread) {
  auto pending = freed_on_main(owned.release(), std::default_delete<PendingCall>(), main_thread);
  pending->bridge->app().runtime().spawn_blocking([pending, main_thread] {
    const std::size_t limit = pending->bridge->options().max_call_bytes;
    auto ended = read_body_part(pending->stream.get(), pending->body, limit + 1, limit);
    if (!ended) {
      pending->posted = Error{ended.error()};
    } else if (!pending->part || take_part(*pending)) {
      pending->posted = read_posted_call(pending->body);
      std::string().swap(pending->body);
      // A call with a wrong key is refused on the main thread; its arguments, which can be
      // millions of values, are freed here rather than there.
      auto& posted = *pending->posted;
      if (posted && !invoke_key_matches(pending->bridge->options().invoke_key, posted->key)) posted->args = Json();
    }
    if (!pending->sink) return;  // a part that was taken and answered
    // The command itself runs on the main thread, like every other call.
    (void)main_thread->post([pending] {
      pending->bridge->run(pending->caller, std::move(*pending->posted), std::exchange(pending->sink, nullptr));
    });
  });
}

void take_call(WebKitURISchemeRequest* request, const std::shared_ptr<DesktopBackend::Shared>& shared) {
  try {
    if (!shared) return finish_with_error(request, "the application is shutting down");
    const auto webview = shared->find_webview(webkit_uri_scheme_request_get_web_view(request));
    Resolver::Sink sink = answer_sink(request, webview, shared->main_thread);

    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    const auto bridge = shared->bridge();
    if (method == nullptr || std::string_view(method) != "POST") {
      return sink(ErrorAnswer{"the bridge takes POST calls only"});
    }
    if (!bridge) return sink(ErrorAnswer{"the command bridge is not running"});

    // Who calls is known from the engine before a byte of the body is read; a call from any
    // other page is refused unread, whatever its size or shape.
    BridgeCaller caller{request_origin(request), webview, webview ? webview->page() : 0};
    if (const Status admitted = bridge->admit(caller); !admitted) return sink(ErrorAnswer{admitted.error()});
    const std::size_t limit = bridge->options().max_call_bytes;
    if (declared_length(request) > limit) return sink(ErrorAnswer{call_too_large_text});

    const auto part = parse_call_part(query_of(webkit_uri_scheme_request_get_uri(request)));
    if (!part) return sink(ErrorAnswer{part.error()});

    auto stream = glib::adopt_object(compat::request_body(request));
    std::string body;
    if (!stream) return bridge->run(caller, read_posted_call(body), std::move(sink));
    // Parts are read and joined elsewhere, the last one with the whole call behind it.
    if (!*part) {
      const auto ended = read_body_part(stream.get(), body, inline_read_bytes, limit);
      if (!ended) return sink(ErrorAnswer{ended.error()});
      if (*ended) return bridge->run(caller, read_posted_call(body), std::move(sink));
    }
    read_rest_elsewhere(std::unique_ptr<PendingCall>(new PendingCall{bridge, std::move(caller), std::move(stream),
                                                                     std::move(body), std::move(sink), std::nullopt,
                                                                     *part}),
                        shared->main_thread);
  } catch (const std::exception& e) {
    // The page learns nothing of the program's inside; standard error keeps the detail.
    std::fprintf(stderr, "[yeru] internal error in the command bridge: %s\n", e.what());
    finish_with_error(request, "internal error in the command bridge");
  }
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto shared = static_cast<WeakShared*>(data)->lock();
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const auto on_host = [&](std::string_view origin) {
    return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
  };
  if (on_host(ipc_origin)) return take_call(request, shared);
  if (on_host(page_origin)) return serve_page(request, shared);
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", std::string(uri).c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void release_weak_shared(gpointer data) { delete static_cast<WeakShared*>(data); }

}  // namespace

void register_uri_schemes(const std::shared_ptr<DesktopBackend::Shared>& shared) {
  WebKitWebContext* context = shared->web_context.get();
  const std::string scheme(page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &handle_request, new WeakShared(shared),
                                         &release_weak_shared);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the pages get secure-context features. CORS-enabled: the pages may fetch the
  // IPC host, and the engine then names the caller's origin in every call.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace yeru::framework
