#pragma once
// What a paired browser reads: its own session, one folder level of the tree and any file's
// bytes (text files are read in text_routes.hpp). The checks come in the API's order (host lock,
// device, path rules, the entry's kind); the file work runs on the blocking pool.

#include "lan_share/http/router.hpp"

#include <optional>
#include <string_view>

namespace yeru::lan_share {

RouteResult api_session(const RequestContext& context);   // GET /api/session
RouteResult api_tree(const RequestContext& context);      // GET /api/tree?dir=
RouteResult api_blob(const RequestContext& context);      // GET /api/blob?path=

// GET /api/tree answered on the connection's thread: from the answer kept for the folder
// while it reports no change (tree_answer_cache.hpp), else by listing a small folder listed a
// moment ago (recent_folders.hpp), whose entries are in the kernel's caches then.
std::optional<ShareReply> api_tree_quick(const RequestContext& context);

// The content type of a file's bytes by the extension of its name (ASCII case folded):
// the common image types and PDF, "application/octet-stream" for everything else.
std::string_view blob_content_type(std::string_view file_name);

inline constexpr std::string_view blob_cache_control = "private, max-age=60";

}  // namespace yeru::lan_share
