/*
 * Gathers the identifier, product name and default icon from the application context and hands
 * them over as one identity for the desktop entry; a failure ends as a line on stderr.
 */
#include "shell/desktop_integration/identity_entry.hpp"

#include "config/window_icon.hpp"
#include "platform/xdg/identity_entry.hpp"

#include <cstdio>

namespace yeru::shell {

void write_identity_entry(const config::AppContext& context) {
  const auto icon = config::asset_bundle_get(context.bundle, config::default_icon_key);
  // A bundle without the default icon gives an empty span, and the entry is still asked for.
  const platform::xdg::ProgramIdentity identity{
      .id = context.descriptor.identifier,
      .name = context.descriptor.product_name,
      .window_class = context.descriptor.identifier,
      .icon_png = icon ? std::span<const std::uint8_t>(*icon) : std::span<const std::uint8_t>(),
  };
  if (const auto written = platform::xdg::ensure_identity_entry(identity); !written) {
    std::fprintf(stderr, "[yeru] identity entry: %s\n", written.error().c_str());
  }
}

}  // namespace yeru::shell
