#pragma once
// Workspace files and documents.

#include "workspace/dir_listing.hpp"
#include "workspace/file_access.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/gb18030_decoder.hpp"
#include "workspace/listing_commands.hpp"
#include "workspace/name_filters.hpp"
#include "workspace/other_platform_commands.hpp"
#include "workspace/path_operations.hpp"
#include "workspace/text_decoding.hpp"
#include "workspace/text_search_command.hpp"
#include "workspace/tree_scan.hpp"
#include "workspace/watch_commands.hpp"
#include "workspace/workspace_watchers.hpp"
