#pragma once
// Operating-system services behind small interfaces, with their Linux implementations.

#include "platform/private_temp_dir.hpp"
