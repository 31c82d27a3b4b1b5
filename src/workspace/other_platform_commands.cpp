/*
 * Answers commands whose features this platform lacks. A command reads its arguments through TRY,
 * so the first bad one ends it with that argument's error; only a well-formed call gets as far as
 * the fixed refusal. The order of the reads therefore decides which error a call with several
 * faults receives. The records below check the elements of the PDF commands' arrays through
 * from_record. Two commands succeed instead: the availability query answers false, and the device
 * profile is worked out from the processor count.
 */
#include "workspace/other_platform_commands.hpp"

#include "core/text_format.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace yeru::workspace {

using framework::CommandCall;
using framework::CommandResult;

namespace {

// One text for the storage commands that would need a tree, so they cannot drift apart.
Error saf_unavailable() { return Error{"SAF is only available on Android"}; }

// The argument records of the macOS commands. Only their shape matters here: they are read
// and dropped. Their callers always send them whole, so the array form holds every field.
struct PagePlacement {
  static constexpr std::string_view record_name = "PagePlacement";
  double x, y, width, page_height;
  bool expects_content;

  // Each field is named by its place and its key, so the two must stay in step with the order the
  // callers send. The length is checked before any field is read. Braces evaluate their items from
  // left to right, so the first bad field in that order gives the error.
  static Result<PagePlacement> from_record(const RecordFields& fields) {
    TRY(fields.require_array_length(5));
    return PagePlacement{TRY(fields.get<double>(0, "x")), TRY(fields.get<double>(1, "y")),
                         TRY(fields.get<double>(2, "width")), TRY(fields.get<double>(3, "pageHeight")),
                         TRY(fields.get<bool>(4, "expectsContent"))};
  }
};

struct InternalLink {
  static constexpr std::string_view record_name = "InternalLink";
  std::uint32_t page;
  // A vector and not a fixed array, so that a wrong number of values can be counted and named in
  // the error.
  std::vector<double> rect;
  std::uint32_t target_page;
  double target_top;

  static Result<InternalLink> from_record(const RecordFields& fields) {
    TRY(fields.require_array_length(4));
    const auto page = TRY(fields.get<std::uint32_t>(0, "page"));
    auto rect = TRY(fields.get<std::vector<double>>(1, "rect"));
    // Checked before the later fields are read: a rect of three numbers answers "invalid length 3"
    // even when targetPage is bad too.
    if (rect.size() != 4) {
      return Error{format_text("field `rect`: invalid length {}, expected an array of 4 numbers", rect.size())};
    }
    const auto target_page = TRY(fields.get<std::uint32_t>(2, "targetPage"));
    const auto target_top = TRY(fields.get<double>(3, "targetTop"));
    return InternalLink{page, std::move(rect), target_page, target_top};
  }
};

struct Bookmark {
  static constexpr std::string_view record_name = "Bookmark";
  std::string title;
  std::uint8_t level;
  std::uint32_t page;

  // Reads the fields one by one into locals, which keeps the order of errors plain and lets the
  // title be moved into the record.
  static Result<Bookmark> from_record(const RecordFields& fields) {
    TRY(fields.require_array_length(3));
    auto title = TRY(fields.get<std::string>(0, "title"));
    const auto level = TRY(fields.get<std::uint8_t>(1, "level"));
    const auto page = TRY(fields.get<std::uint32_t>(2, "page"));
    return Bookmark{std::move(title), level, page};
  }
};

}  // namespace

// Only the processor count varies the answer; lowRam and memoryClassMb are constants, not
// measurements. Two cores give 2 scan and 2 read workers, three give 4 and 3. A count of 0 becomes
// 4 cores, and so also gives 4 and 3.
Json saf_device_profile(unsigned processor_count) {
  const unsigned cores = processor_count == 0 ? 4 : processor_count;
  const bool several = cores >= 3;
  return Json{{"lowRam", false},
              {"cores", cores},
              {"memoryClassMb", 256},
              {"scanWorkers", several ? 4 : 2},
              {"readWorkers", several ? 3 : 2}};
}

// Each command below reads its arguments as the real one would, in the same order, so that
// a malformed call is answered the same here; the values are then dropped.

CommandResult saf_available_command(CommandCall&) { return Json(false); }

CommandResult saf_device_profile_command(CommandCall&) {
  // The standard lets this return 0 when the count is unknown; saf_device_profile deals with that,
  // so it is passed on as it is.
  return saf_device_profile(std::thread::hardware_concurrency());
}

CommandResult saf_scan_tree_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  return saf_unavailable();
}

CommandResult saf_read_text_many_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  // The whole list is converted although no path is used, so a malformed list is reported ahead of
  // the platform error.
  TRY(call.require<std::vector<std::string>>("paths"));
  return saf_unavailable();
}

CommandResult saf_read_text_slice_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  TRY(call.require<std::uint64_t>("maxChars"));
  return saf_unavailable();
}

CommandResult saf_read_bytes_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  return saf_unavailable();
}

CommandResult saf_stat_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  return saf_unavailable();
}

CommandResult saf_write_text_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  TRY(call.require<std::string>("text"));
  return saf_unavailable();
}

CommandResult saf_create_folder_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  return saf_unavailable();
}

CommandResult saf_rename_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("from"));
  TRY(call.require<std::string>("to"));
  return saf_unavailable();
}

CommandResult saf_remove_command(CommandCall& call) {
  TRY(call.require<std::string>("treeUri"));
  TRY(call.require<std::string>("path"));
  return saf_unavailable();
}

// The window-injecting commands refuse a call that no window's page made, before anything
// else is read.

CommandResult pdf_probe_command(CommandCall& call) {
  TRY(call.calling_window());
  // The elements are built by PagePlacement::from_record, so a bad placement is answered before a
  // missing title.
  TRY(call.require<std::vector<PagePlacement>>("placements"));
  TRY(call.require<std::string>("title"));
  return Error{"pdf_probe is macOS-only"};
}

CommandResult pdf_export_macos_command(CommandCall& call) {
  TRY(call.calling_window());
  TRY(call.require<std::string>("path"));
  TRY(call.require<std::vector<PagePlacement>>("placements"));
  TRY(call.require<std::vector<InternalLink>>("links"));
  TRY(call.require<std::vector<Bookmark>>("bookmarks"));
  TRY(call.require<std::string>("title"));
  // The origins may be left out, but their reads can still fail, and such a failure is answered in
  // place of the fixed error.
  TRY(call.optional<double>("originX"));
  TRY(call.optional<double>("originY"));
  return Error{"direct PDF export is only available on macOS"};
}

CommandResult print_document_command(CommandCall& call) {
  // There are no arguments to check, so the window is the one thing that can change the answer.
  TRY(call.calling_window());
  return Error{"printing is only available on macOS"};
}

}  // namespace yeru::workspace
