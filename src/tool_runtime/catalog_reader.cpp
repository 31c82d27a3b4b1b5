// parse_catalog: the catalog document's records over the record rules.

#include "tool_runtime/catalog.hpp"

#include "core/text_format.hpp"
#include "tool_runtime/detail/record_reader.hpp"

namespace yeru::tool_runtime {

namespace {

using detail::DocumentValue;
using detail::FieldRule;

std::string place(std::string_view where, std::string_view key) { return format_text("{}.{}", where, key); }

// `id` and `version` name folders of their own: one plain name each.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// `entry` is joined below the install folder: relative, no "..", no empty part, no NUL.
bool is_contained_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<PlatformEntry> read_platform(const DocumentValue& value, const std::string& where) {
  PlatformEntry entry;
  const std::vector<FieldRule> rules{
          FieldRule{"url", true, [&](const DocumentValue& v) -> Status {
                      entry.url = TRY(detail::read_string(v, place(where, "url")));
                      return ok_status();
                    }},
          FieldRule{"fallbackUrls", false, [&](const DocumentValue& v) -> Status {
                      entry.fallback_urls = TRY(detail::read_string_list(v, place(where, "fallbackUrls")));
                      return ok_status();
                    }},
          FieldRule{"sha256", true, [&](const DocumentValue& v) -> Status {
                      entry.sha256 = TRY(detail::read_string(v, place(where, "sha256")));
                      return ok_status();
                    }},
          FieldRule{"size", true, [&](const DocumentValue& v) -> Status {
                      entry.size = TRY(detail::read_u64(v, place(where, "size")));
                      return ok_status();
                    }},
          FieldRule{"archive", true, [&](const DocumentValue& v) -> Status {
                      entry.archive = TRY(detail::read_string(v, place(where, "archive")));
                      return ok_status();
                    }},
          FieldRule{"entry", true, [&](const DocumentValue& v) -> Status {
                      entry.entry = TRY(detail::read_string(v, place(where, "entry")));
                      if (!is_contained_path(entry.entry)) {
                        return detail::value_error(v, place(where, "entry"),
                                                   "must be a relative path without \"..\" or empty parts");
                      }
                      return ok_status();
                    }},
          FieldRule{"baseArgs", false, [&](const DocumentValue& v) -> Status {
                      entry.base_args = TRY(detail::read_string_list(v, place(where, "baseArgs")));
                      return ok_status();
                    }},
  };
  TRY(detail::read_record(value, "PlatformEntry", where, rules));
  return entry;
}

// A platform key repeated in one object: the later member wins.
Status read_platforms(const DocumentValue& value, const std::string& where, ToolEntry& tool) {
  if (value.kind != DocumentValue::Kind::object) {
    return detail::value_error(value, where,
                               format_text("invalid type: {}, expected a map", detail::describe_value(value)));
  }
  for (const auto& [key, member] : value.members) {
    tool.platforms.insert_or_assign(key, TRY(read_platform(member, format_text("{}.{}", where, key))));
  }
  return ok_status();
}

Status plain_name(const DocumentValue& value, const std::string& where, const std::string& name) {
  if (is_plain_name(name)) return ok_status();
  return detail::value_error(value, where, "must be one plain name (no \"/\", NUL, \".\" or \"..\")");
}

Result<ToolEntry> read_tool(const DocumentValue& value, const std::string& where) {
  ToolEntry tool;
  tool.resolve = std::string(default_resolve());
  const auto text_field = [&](std::string_view key, std::string& out) {
    return FieldRule{key, true, [&out, key, &where](const DocumentValue& v) -> Status {
                       out = TRY(detail::read_string(v, place(where, key)));
                       return ok_status();
                     }};
  };
  const std::vector<FieldRule> rules{
          FieldRule{"id", true, [&](const DocumentValue& v) -> Status {
                      tool.id = TRY(detail::read_string(v, place(where, "id")));
                      return plain_name(v, place(where, "id"), tool.id);
                    }},
          text_field("name", tool.name),
          FieldRule{"version", true, [&](const DocumentValue& v) -> Status {
                      tool.version = TRY(detail::read_string(v, place(where, "version")));
                      return plain_name(v, place(where, "version"), tool.version);
                    }},
          text_field("license", tool.license),
          text_field("risk", tool.risk),
          FieldRule{"minAppVersion", false, [&](const DocumentValue& v) -> Status {
                      tool.min_app_version = TRY(detail::read_optional_string(v, place(where, "minAppVersion")));
                      return ok_status();
                    }},
          FieldRule{"resolve", false, [&](const DocumentValue& v) -> Status {
                      tool.resolve = TRY(detail::read_string(v, place(where, "resolve")));
                      return ok_status();
                    }},
          FieldRule{"minVersion", false, [&](const DocumentValue& v) -> Status {
                      tool.min_version = TRY(detail::read_optional_string(v, place(where, "minVersion")));
                      return ok_status();
                    }},
          FieldRule{"systemNames", false, [&](const DocumentValue& v) -> Status {
                      tool.system_names = TRY(detail::read_string_list(v, place(where, "systemNames")));
                      return ok_status();
                    }},
          FieldRule{"allowedEnv", false, [&](const DocumentValue& v) -> Status {
                      tool.allowed_env = TRY(detail::read_string_list(v, place(where, "allowedEnv")));
                      return ok_status();
                    }},
          FieldRule{"platforms", true, [&](const DocumentValue& v) -> Status {
                      return read_platforms(v, place(where, "platforms"), tool);
                    }},
  };
  TRY(detail::read_record(value, "ToolEntry", where, rules));
  return tool;
}

}  // namespace

Result<Catalog> parse_catalog(std::string_view bytes) {
  const DocumentValue document = TRY(detail::read_document(bytes));
  Catalog catalog;
  const std::vector<FieldRule> rules{
          FieldRule{"schemaVersion", true, [&](const DocumentValue& v) -> Status {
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

}  // namespace yeru::tool_runtime
