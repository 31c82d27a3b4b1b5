#pragma once
// Scripts of the framework, kept as files of their own language under scripts/ and compiled
// in at build time (cmake/embed_texts.cmake).

#include <string_view>

namespace yeru::framework {

// scripts/bridge.js: the page side of the command bridge, with its placeholders.
extern const std::string_view bridge_script_template;

}  // namespace yeru::framework
