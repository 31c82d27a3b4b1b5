#pragma once
// The application shell: start-up and the command dispatcher.

#include "shell/dispatcher.hpp"
#include "shell/managed_states.hpp"
#include "shell/process_start.hpp"
