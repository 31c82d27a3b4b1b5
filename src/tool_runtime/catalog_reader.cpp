// parse_catalog: the catalog document's records over the record rules (the one-pass reader
// first, the detailed reader for documents it does not take).

#include "tool_runtime/catalog.hpp"

#include "core/text_format.hpp"
#include "tool_runtime/detail/catalog_paths.hpp"
#include "tool_runtime/detail/catalog_readers.hpp"
#include "tool_runtime/detail/record_reader.hpp"

namespace yeru::tool_runtime {

namespace {

using detail::DocumentValue;
using detail::FieldRule;
using detail::is_contained_path;
using detail::is_plain_name;
using detail::Place;

// A member read by `read` into `out`, with its place in error texts.
template <class T, class Reader>
FieldRule field(std::string_view key, bool required, T& out, Reader read, const std::string& where) {
  // The rule keeps references to `out` and `where`, so both must outlive it; the callers here
  // build their rules and hand them to read_record within one function. `read` and `key` are
  // copied, and `key` stays good because the callers pass string literals.
  return FieldRule{key, required, [&out, read, key, &where](const DocumentValue& v) -> Status {
                     // A failed read returns its error from here, before anything is assigned to
                     // `out`.
                     out = TRY(read(v, Place(where, key)));
                     return ok_status();
                   }};
}

// The same, followed by a check of the value read.
template <class Check>
FieldRule checked_text(std::string_view key, std::string& out, Check check, const std::string& where) {
  // For required text members, since the rule is built with `required` fixed to true. The
  // reference rule is the same as for field(): `out` and `where` must outlive the rule.
  return FieldRule{key, true, [&out, check, key, &where](const DocumentValue& v) -> Status {
                     out = TRY(detail::read_string(v, Place(where, key)));
                     // The check runs after the text is stored, so a refused value already sits in
                     // `out`. That does no harm while the record's reader returns the error and
                     // drops the half-filled record, as read_platform and read_tool do.
                     return check(v, Place(where, key), out);
                   }};
}

// Works on "/" separated parts: "bin/tool" passes, while "/bin/tool", "bin//tool" and "bin/" each
// hold an empty part and "../tool" holds "..". Empty text and text with a NUL are refused with the
// same message.
Status contained_path(const DocumentValue& value, const Place& where, const std::string& path) {
  if (is_contained_path(path)) return ok_status();
  return detail::value_error(value, where, "must be a relative path without \"..\" or empty parts");
}

// The required flags, member names and checks here have a second copy in the one-pass reader's
// platform_fields and read_platform. Change both together, or a document's outcome will depend on
// which reader takes it.
Result<PlatformEntry> read_platform(const DocumentValue& value, const std::string& where) {
  PlatformEntry entry;
  // The rules write through references into `entry`, so `entry` is declared first and is filled
  // while read_record runs below.
  const std::vector<FieldRule> rules{
      field("url", true, entry.url, detail::read_string, where),
      field("fallbackUrls", false, entry.fallback_urls, detail::read_string_list, where),
      field("sha256", true, entry.sha256, detail::read_string, where),
      field("size", true, entry.size, detail::read_u64, where),
      field("archive", true, entry.archive, detail::read_string, where),
      checked_text("entry", entry.entry, contained_path, where),
      field("baseArgs", false, entry.base_args, detail::read_string_list, where),
  };
  TRY(detail::read_record(value, "PlatformEntry", where, rules));
  return entry;
}

// A platform key repeated in one object: the later member wins.
Status read_platforms(const DocumentValue& value, const std::string& where, ToolEntry& tool) {
  // Platform keys are free text rather than a fixed set of names, so this object is walked by hand
  // instead of through field rules, and its kind has to be tested here.
  if (value.kind != DocumentValue::Kind::object) {
    return detail::value_error(value, where,
                               format_text("invalid type: {}, expected a map", detail::describe_value(value)));
  }
  for (const auto& [key, member] : value.members) {
    // A member that a later one replaces is still read in full, so a broken earlier duplicate
    // fails the catalog too. The key goes into the place text: a key "x" in the first tool gives
    // "tools[0].platforms.x".
    tool.platforms.insert_or_assign(key, TRY(read_platform(member, format_text("{}.{}", where, key))));
  }
  return ok_status();
}

// "1.2.0" passes; "", ".", ".." and "a/b" do not. The value names a folder of its own, so it must
// not add a level to the path or point at another folder.
Status plain_name(const DocumentValue& value, const Place& where, const std::string& name) {
  if (is_plain_name(name)) return ok_status();
  return detail::value_error(value, where, "must be one plain name (no \"/\", NUL, \".\" or \"..\")");
}

// Fills one tool by the same scheme as read_platform. Its rules must stay in step with tool_fields
// and read_tool in the one-pass reader.
Result<ToolEntry> read_tool(const DocumentValue& value, const std::string& where) {
  ToolEntry tool;
  // Set before the rules run, so that a document without "resolve" keeps the default and one that
  // has it overwrites it. The one-pass reader does the same first.
  tool.resolve = std::string(default_resolve());
  const std::vector<FieldRule> rules{
      checked_text("id", tool.id, plain_name, where),
      field("name", true, tool.name, detail::read_string, where),
      checked_text("version", tool.version, plain_name, where),
      field("license", true, tool.license, detail::read_string, where),
      field("risk", true, tool.risk, detail::read_string, where),
      field("minAppVersion", false, tool.min_app_version, detail::read_optional_string, where),
      field("resolve", false, tool.resolve, detail::read_string, where),
      field("minVersion", false, tool.min_version, detail::read_optional_string, where),
      field("systemNames", false, tool.system_names, detail::read_string_list, where),
      field("allowedEnv", false, tool.allowed_env, detail::read_string_list, where),
      FieldRule{"platforms", true,
                [&](const DocumentValue& v) -> Status {
                  // The place is turned into text once, as the prefix for every platform below it;
                  // the temporary string lives until the call returns, which is as long as
                  // read_platforms needs it.
                  return read_platforms(v, Place(where, "platforms").text(), tool);
                }},
  };
  TRY(detail::read_record(value, "ToolEntry", where, rules));
  return tool;
}

}  // namespace

// Builds the whole document first and then the records, so malformed text is reported before any
// rule on members is looked at. The first failure ends the read and the partly filled catalog is
// dropped.
Result<Catalog> detail::read_catalog_document(std::string_view bytes) {
  const DocumentValue document = TRY(detail::read_document(bytes));
  Catalog catalog;
  const std::vector<FieldRule> rules{
          FieldRule{"schemaVersion", true, [&](const DocumentValue& v) -> Status {
                      // Whether this program supports the version is not decided here;
                      // verify_catalog compares it after the whole catalog has been read.
                      catalog.schema_version = TRY(detail::read_u32(v, "schemaVersion"));
                      return ok_status();
                    }},
          FieldRule{"tools", true, [&](const DocumentValue& v) -> Status {
                      if (v.kind != DocumentValue::Kind::array) {
                        return detail::value_error(
                            v, "tools", format_text("invalid type: {}, expected a sequence", detail::describe_value(v)));
                      }
                      catalog.tools.reserve(v.items.size());
                      for (std::size_t i = 0; i < v.items.size(); ++i) {
                        // The index counts from 0, so a fault in the third tool is placed under
                        // "tools[2]". One bad tool fails the whole catalog; none is skipped.
                        catalog.tools.push_back(TRY(read_tool(v.items[i], format_text("tools[{}]", i))));
                      }
                      return ok_status();
                    }},
          FieldRule{"revoked", false, [&](const DocumentValue& v) -> Status {
                      catalog.revoked = TRY(detail::read_string_list(v, "revoked"));
                      return ok_status();
                    }},
  };
  TRY(detail::read_record(document, "Catalog", "", rules));
  return catalog;
}

// Both readers must agree on what a valid catalog holds, because the caller cannot tell which one
// answered.
Result<Catalog> parse_catalog(std::string_view bytes) {
  // Almost every catalog keeps every rule and is read in one pass; any other is read again as
  // a document, so that the error says what failed and where.
  if (auto catalog = detail::read_catalog_in_one_pass(bytes)) return std::move(*catalog);
  // The detailed reader has the last word: if it accepts a document the first reader gave up on,
  // its catalog is returned as a normal success.
  return detail::read_catalog_document(bytes);
}

}  // namespace yeru::tool_runtime
