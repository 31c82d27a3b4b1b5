#include "workspace/other_platform_commands.hpp"

#include "core/text_format.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace yeru::workspace {

namespace {

constexpr std::string_view saf_unavailable = "SAF is only available on Android";

// The argument records of the macOS commands. Only their shape matters here: they are read
// and dropped.
struct PagePlacement {
  double x, y, width, page_height;
  bool expects_content;
};
struct InternalLink {
  std::uint32_t page;
  std::vector<double> rect;
  std::uint32_t target_page;
  double target_top;
};
struct Bookmark {
  std::string title;
  std::uint8_t level;
  std::uint32_t page;
};

// An object with the fields by name, or an array of exactly `count` values in field order.
Result<RecordFields> open_record(const Json& value, std::string_view record_name, std::size_t count) {
  if (value.is_array() && value.size() != count) {
    return Error{format_text("invalid length {}, expected record {} with {} elements", value.size(), record_name, count)};
  }
  return RecordFields::open(value, record_name);
}

}  // namespace
}  // namespace yeru::workspace

namespace yeru {

template <>
struct JsonReader<workspace::PagePlacement> {
  static Result<workspace::PagePlacement> read(const Json& value) {
    auto fields = workspace::open_record(value, "PagePlacement", 5);
    if (!fields) return std::move(fields).take_error();
    auto x = fields->get<double>(0, "x");
    if (!x) return std::move(x).take_error();
    auto y = fields->get<double>(1, "y");
    if (!y) return std::move(y).take_error();
    auto width = fields->get<double>(2, "width");
    if (!width) return std::move(width).take_error();
    auto page_height = fields->get<double>(3, "pageHeight");
    if (!page_height) return std::move(page_height).take_error();
    auto expects_content = fields->get<bool>(4, "expectsContent");
    if (!expects_content) return std::move(expects_content).take_error();
    return workspace::PagePlacement{*x, *y, *width, *page_height, *expects_content};
  }
};

template <>
struct JsonReader<workspace::InternalLink> {
  static Result<workspace::InternalLink> read(const Json& value) {
    auto fields = workspace::open_record(value, "InternalLink", 4);
    if (!fields) return std::move(fields).take_error();
    auto page = fields->get<std::uint32_t>(0, "page");
    if (!page) return std::move(page).take_error();
    auto rect = fields->get<std::vector<double>>(1, "rect");
    if (!rect) return std::move(rect).take_error();
    if (rect->size() != 4) {
      return Error{format_text("field `rect`: invalid length {}, expected an array of 4 numbers", rect->size())};
    }
    auto target_page = fields->get<std::uint32_t>(2, "targetPage");
    if (!target_page) return std::move(target_page).take_error();
    auto target_top = fields->get<double>(3, "targetTop");
    if (!target_top) return std::move(target_top).take_error();
    return workspace::InternalLink{*page, std::move(rect).value(), *target_page, *target_top};
  }
};

template <>
struct JsonReader<workspace::Bookmark> {
  static Result<workspace::Bookmark> read(const Json& value) {
    auto fields = workspace::open_record(value, "Bookmark", 3);
    if (!fields) return std::move(fields).take_error();
    auto title = fields->get<std::string>(0, "title");
    if (!title) return std::move(title).take_error();
    auto level = fields->get<std::uint8_t>(1, "level");
    if (!level) return std::move(level).take_error();
    auto page = fields->get<std::uint32_t>(2, "page");
    if (!page) return std::move(page).take_error();
    return workspace::Bookmark{std::move(title).value(), *level, *page};
  }
};

}  // namespace yeru

namespace yeru::workspace {

namespace {

template <class T>
Status check_arg(const framework::CommandCall& call, std::string_view key) {
  auto value = call.arg<T>(key);
  if (!value) return std::move(value).take_error();
  return ok_status();
}

// Reads the arguments in order, one kind per key, stopping at the first that fails; then
// rejects with `fixed_answer`. Reading is the whole work: the values are not used.
template <class... Kinds, class... Keys>
void read_then_refuse(const framework::CommandCall& call, std::string_view fixed_answer, Keys... keys) {
  static_assert(sizeof...(Kinds) == sizeof...(Keys));
  Status status;
  if (((status = check_arg<Kinds>(call, keys)).ok() && ...)) {
    call.resolver.reject(std::string(fixed_answer));
  } else {
    call.resolver.reject(status.error());
  }
}

// The calling window is injected first; a call that no window's page made is refused.
bool window_injected(const framework::CommandCall& call) {
  auto window = call.calling_window();
  if (!window) call.resolver.reject(window.error());
  return window.ok();
}

}  // namespace

Json saf_device_profile(unsigned processor_count) {
  const unsigned cores = processor_count == 0 ? 4 : processor_count;
  const bool several = cores >= 3;
  return Json{{"lowRam", false},
              {"cores", cores},
              {"memoryClassMb", 256},
              {"scanWorkers", several ? 4 : 2},
              {"readWorkers", several ? 3 : 2}};
}

void saf_available_command(framework::CommandCall call) { call.resolver.resolve(Json(false)); }

void saf_device_profile_command(framework::CommandCall call) {
  call.resolver.resolve(saf_device_profile(std::thread::hardware_concurrency()));
}

void saf_scan_tree_command(framework::CommandCall call) { read_then_refuse<std::string>(call, saf_unavailable, "treeUri"); }

void saf_read_text_many_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::vector<std::string>>(call, saf_unavailable, "treeUri", "paths");
}

void saf_read_text_slice_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string, std::uint64_t>(call, saf_unavailable, "treeUri", "path", "maxChars");
}

void saf_read_bytes_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string>(call, saf_unavailable, "treeUri", "path");
}

void saf_stat_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string>(call, saf_unavailable, "treeUri", "path");
}

void saf_write_text_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string, std::string>(call, saf_unavailable, "treeUri", "path", "text");
}

void saf_create_folder_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string>(call, saf_unavailable, "treeUri", "path");
}

void saf_rename_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string, std::string>(call, saf_unavailable, "treeUri", "from", "to");
}

void saf_remove_command(framework::CommandCall call) {
  read_then_refuse<std::string, std::string>(call, saf_unavailable, "treeUri", "path");
}

void pdf_probe_command(framework::CommandCall call) {
  if (!window_injected(call)) return;
  read_then_refuse<std::vector<PagePlacement>, std::string>(call, "pdf_probe is macOS-only", "placements", "title");
}

void pdf_export_macos_command(framework::CommandCall call) {
  if (!window_injected(call)) return;
  read_then_refuse<std::string, std::vector<PagePlacement>, std::vector<InternalLink>, std::vector<Bookmark>,
                   std::string, std::optional<double>, std::optional<double>>(
      call, "direct PDF export is only available on macOS", "path", "placements", "links", "bookmarks", "title",
      "originX", "originY");
}

void print_document_command(framework::CommandCall call) {
  if (!window_injected(call)) return;
  call.resolver.reject("printing is only available on macOS");
}

}  // namespace yeru::workspace
