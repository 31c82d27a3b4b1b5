#pragma once
// Small helpers every part of the program shares.

#include "core/answer.hpp"
#include "core/args.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/io_error.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/stored_file.hpp"
#include "core/strict_json.hpp"
#include "core/text_format.hpp"
#include "core/utf8.hpp"
