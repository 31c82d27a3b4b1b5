// The engine in its module beside the executable (YERU_NET_ENGINE_MODULE), loaded by the
// program's first request.

#include "net/detail/engine.hpp"

#include "core/sibling_module.hpp"
#include "core/text_format.hpp"

namespace yeru::net::detail {

namespace {

Result<EngineFactory> load_engine() {
  void* module = TRY(load_module_beside_executable(YERU_NET_ENGINE_MODULE));
  auto entry = module_entry(module, "yeru_net_create_engine");
  if (!entry) return Error{format_text("cannot use {}: {}", YERU_NET_ENGINE_MODULE, entry.error())};
  return reinterpret_cast<EngineFactory>(*entry);
}

}  // namespace

Result<EngineFactory> engine_factory() {
  // Loaded once per process (the first caller loads, any others wait for it) and never
  // unloaded. A load that failed answers every later request with the same error: the module
  // is built and installed with the program, so trying again would only fail again.
  static const Result<EngineFactory> factory = load_engine();
  return factory;
}

}  // namespace yeru::net::detail
