#include "workspace/file_commands.hpp"

#include "core/utf8.hpp"
#include "platform/private_temp_dir.hpp"
#include "workspace/file_access.hpp"
#include "workspace/path_operations.hpp"
#include "workspace/text_decoding.hpp"

#include <optional>
#include <string>

namespace yeru::workspace {

namespace {

// A required argument, or none after the call was rejected with the argument error.
template <class T>
std::optional<T> required_arg(const framework::CommandCall& call, std::string_view key) {
  auto value = call.arg<T>(key);
  if (!value) {
    call.resolver.reject(value.error());
    return std::nullopt;
  }
  return std::move(value).value();
}

void respond_text(const Resolver& resolver, const Result<std::string>& text) {
  if (text) {
    resolver.resolve(Json(*text));
  } else {
    resolver.reject(text.error());
  }
}

Json file_stat_json(const std::optional<FileStat>& stat) {
  if (!stat) return nullptr;
  return Json{{"mtime", stat->mtime}, {"size", stat->size}, {"is_dir", stat->is_dir}};
}

}  // namespace

void read_text_file_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  respond_text(call.resolver, read_utf8_file(*path));
}

void read_document_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  const auto bytes = read_file_text(*path);
  if (!bytes) return (void)call.resolver.reject(bytes.error());
  const DecodedText decoded = decode_text(*bytes);
  call.resolver.resolve(Json{{"text", decoded.text}, {"encoding", decoded.encoding}});
}

void write_text_file_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  const auto text = required_arg<std::string>(call, "text");
  if (!text) return;
  // A missing parent is made first; if that fails, the write's own error says why.
  if (const auto parent = parent_path(*path)) (void)make_dir_all(*parent);
  respond(call.resolver, write_file(*path, *text));
}

void read_file_bytes_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  auto bytes = read_file_bytes(*path);
  if (!bytes) return (void)call.resolver.reject(bytes.error());
  call.resolver.resolve_bytes(std::move(bytes).value());
}

void write_file_bytes_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  const auto bytes = required_arg<Bytes>(call, "bytes");
  if (!bytes) return;
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  respond(call.resolver, write_file(*path, content));
}

void stat_file_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  call.resolver.resolve(file_stat_json(stat_path(*path)));
}

void make_dir_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  respond(call.resolver, make_dir_all(*path));
}

void rename_path_command(framework::CommandCall call) {
  const auto from = required_arg<std::string>(call, "from");
  if (!from) return;
  const auto to = required_arg<std::string>(call, "to");
  if (!to) return;
  respond(call.resolver, rename_path(*from, *to));
}

void remove_path_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  respond(call.resolver, remove_path(*path));
}

void canonicalize_path_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  const auto canonical = canonicalize_path(*path);
  if (!canonical) return (void)call.resolver.reject(canonical.error());
  call.resolver.resolve(Json(to_valid_utf8(*canonical)));
}

void path_presence_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  call.resolver.resolve(Json(path_presence(*path)));
}

void file_identity_command(framework::CommandCall call) {
  const auto path = required_arg<std::string>(call, "path");
  if (!path) return;
  const auto identity = file_identity(*path);
  call.resolver.resolve(identity ? Json(*identity) : Json(nullptr));
}

void temp_file_dir_command(framework::CommandCall call) {
  const auto folder = platform::ensure_private_temp_dir();
  if (!folder) return (void)call.resolver.reject(to_valid_utf8(folder.error()));
  call.resolver.resolve(Json(to_valid_utf8(*folder)));
}

}  // namespace yeru::workspace
