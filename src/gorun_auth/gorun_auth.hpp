#pragma once
// Account sign-in: the stored sign-in file, the code exchange, token refresh, status and
// sign-out against the account service.

#include "gorun_auth/auth_commands.hpp"
#include "gorun_auth/auth_records.hpp"
#include "gorun_auth/sign_in_state.hpp"
