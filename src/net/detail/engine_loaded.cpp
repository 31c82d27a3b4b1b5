// The engine in its module beside the executable (YERU_NET_ENGINE_MODULE), loaded by the
// program's first request.

#include "net/detail/engine.hpp"

#include "core/sibling_module.hpp"

namespace yeru::net::detail {

Result<EngineFactory> engine_factory() {
  // Loaded once per process (the first caller loads, any others wait for it) and never
  // unloaded. A load that failed answers every later request with the same error: the module
  // is built and installed with the program, so trying again would only fail again.
  static const auto factory = load_module_entry<EngineFactory>(YERU_NET_ENGINE_MODULE, "yeru_net_create_engine");
  return factory;
}

}  // namespace yeru::net::detail
