#pragma once
// Operating-system services behind small interfaces, with their Linux implementations.

#include "platform/known_folders.hpp"
#include "platform/opener.hpp"
#include "platform/private_temp_dir.hpp"
