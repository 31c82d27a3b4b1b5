#pragma once
// Workspace files and documents.

#include "workspace/name_filters.hpp"
