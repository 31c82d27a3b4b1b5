#pragma once
// Workspace files and documents.

#include "workspace/name_filters.hpp"
#include "workspace/text_search_command.hpp"
#include "workspace/watch_commands.hpp"
#include "workspace/workspace_watchers.hpp"
