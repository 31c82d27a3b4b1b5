#pragma once
// Text files over the LAN: GET /api/text reads one decoded to text; PUT /api/text writes a
// whole text as UTF-8 (no byte-order mark added) for the device that holds the file's edit
// lock. A write whose `expectedMtime` no longer stands for the file's exact version (the one
// the device was given with that time) goes to a conflict copy beside it instead, so no
// version is ever overwritten unseen.

#include "lan_share/http/router.hpp"
#include "lan_share/workspace_access/text_answer.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yeru::lan_share {

RouteResult api_text_get(const RequestContext& context);  // GET /api/text?path=
RouteResult api_text_put(const RequestContext& context);  // PUT /api/text
// GET /api/text of a small note, answered on the connection's thread when nothing can block.
std::optional<ShareReply> api_text_get_quick(const RequestContext& context);
// The room GET /api/text will hold in the text bounds, the device's and the share's, while it
// reads the note, decodes it and waits for its answer to be sent; none for a refusal.
std::optional<RoomNeeded> text_read_room(const RequestContext& context);

// The largest note read on a connection's thread.
inline constexpr std::uint64_t quick_text_limit = 64 * 1024;

// "YYYY-MM-DD HHMMSS" in UTC for UNIX seconds.
std::string conflict_stamp(std::uint64_t unix_seconds);

// The n-th candidate name (0 to 99) of a conflict copy of the file `file_name`:
// "{stem} (冲突 {stamp}{-n}).{extension}", with "note" and "md" for a missing or non-UTF-8
// stem and extension.
std::string conflict_copy_name(std::string_view file_name, std::string_view stamp, unsigned n);

// Where the browser finds a file of the share: its path relative to the share's canonical
// root, "/" separated. A conflict copy lies beside the file the write resolved to, which is
// not the folder the browser named when it wrote through a link, so the copy's path is taken
// from where it really is.
std::string share_relative_path(const std::filesystem::path& canonical_root, const std::filesystem::path& path);

inline constexpr unsigned conflict_copy_candidates = 100;

}  // namespace yeru::lan_share
