/*
 * Turns calls from the page into work on single files and paths. A command takes its named
 * arguments from the call, passes them to the helpers of file_access and path_operations, and
 * wraps the outcome as JSON or bytes. TRY ends a command with the error of the step that failed,
 * so nothing after a refused argument or a failed step runs. The commands share no state, and
 * those with nothing to report answer null.
 */
#include "workspace/file_commands.hpp"

#include "core/utf8.hpp"
#include "platform/private_temp_dir.hpp"
#include "workspace/file_access.hpp"
#include "workspace/path_operations.hpp"
#include "workspace/encoding/text_decoding.hpp"

#include <optional>
#include <string>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

namespace {

// An empty status becomes null, so the page gets an answer and not an error.
Json file_stat_json(const std::optional<FileStat>& stat) {
  if (!stat) return nullptr;
  return Json{{"mtime", stat->mtime}, {"size", stat->size}, {"is_dir", stat->is_dir}};
}

}  // namespace

CommandResult read_text_file_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  std::string text = TRY(read_utf8_file(path));
  // The read caps the raw bytes, this the escaped text: 50 MiB of NULs reads well but would go out
  // as about 300 MiB, past the 256 MiB cap. It has to come before the move below empties the text.
  TRY(check_sent_text_size(path, text));
  return Json(std::move(text));
}

CommandResult read_document_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  DecodedText decoded = decode_owned_text(TRY(read_file_text(path)));
  // Measured on the decoded text because decoding can grow it: 200 MiB of UTF-16 Chinese, two
  // bytes a character, becomes about 300 MiB at three.
  TRY(check_sent_text_size(path, decoded.text));
  return Json{{"text", std::move(decoded.text)}, {"encoding", decoded.encoding}};
}

CommandResult write_text_file_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  // Both arguments are read before the disk is touched, so a call without its text leaves no new
  // folder behind.
  const auto text = TRY(call.require<std::string>("text"));
  // A missing parent is made first; if that fails, the write's own error says why.
  if (const auto parent = parent_path(path)) (void)make_dir_all(*parent);
  TRY(write_file(path, text));
  return nullptr;
}

CommandResult read_file_bytes_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  return TRY(read_file_bytes(path));
}

CommandResult write_file_bytes_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  const auto bytes = TRY(call.require<Bytes>("bytes"));
  // The view borrows from `bytes`, which must outlive the write. Its length is given outright, so
  // zero bytes in the content do not end it early.
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Unlike write_text_file_command, no missing parent folder is made first.
  TRY(write_file(path, content));
  return nullptr;
}

CommandResult stat_file_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  return file_stat_json(stat_path(path));
}

CommandResult make_dir_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(make_dir_all(path));
  return nullptr;
}

CommandResult rename_path_command(CommandCall& call) {
  const auto from = TRY(call.require<std::string>("from"));
  const auto to = TRY(call.require<std::string>("to"));
  TRY(rename_path(from, to));
  return nullptr;
}

CommandResult remove_path_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  TRY(remove_path(path));
  return nullptr;
}

CommandResult canonicalize_path_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  // A Linux path may hold bytes that are not UTF-8, which a JSON string cannot carry.
  return Json(to_valid_utf8(TRY(canonicalize_path(path))));
}

CommandResult path_presence_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  return Json(path_presence(path));
}

CommandResult file_identity_command(CommandCall& call) {
  const auto path = TRY(call.require<std::string>("path"));
  const auto identity = file_identity(path);
  return identity ? Json(*identity) : Json(nullptr);
}

// The front end's own folder, apart from the program's files in the private folder: a page
// that empties it must not take the single instance's lock and socket with it.
CommandResult temp_file_dir_command(CommandCall&) {
  const auto folder = platform::ensure_scratch_dir();
  if (!folder) return Error{to_valid_utf8(folder.error())};
  return Json(to_valid_utf8(*folder));
}

}  // namespace yeru::workspace
