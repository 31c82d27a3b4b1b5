// The engine linked into the program (tests, benchmarks, the desktop drivers).

#include "net/detail/engine.hpp"

namespace yeru::net::detail {

Result<EngineFactory> engine_factory() { return &yeru_net_create_engine; }

}  // namespace yeru::net::detail
