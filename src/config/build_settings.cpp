/*
 * Turns the YERU_ macros defined by the build into one table of string views. The table is a
 * function-local constexpr static, so it is formed at compile time, can be used during other
 * static initialisation, and the returned reference stays valid for the whole run.
 */
#include "config/build_settings.hpp"

namespace yeru::config {

const BuildSettings& build_settings() {
  static constexpr BuildSettings settings{
      .web_domain = YERU_WEB_DOMAIN,
      .download_host = YERU_DOWNLOAD_HOST,
      .pages_host = YERU_PAGES_HOST,
      .raw_content_host = YERU_RAW_CONTENT_HOST,
      .library_cdn_host = YERU_LIBRARY_CDN_HOST,
      .github_host = YERU_GITHUB_HOST,
      .github_proxy_host = YERU_GITHUB_PROXY_HOST,
      .github_proxy_host_2 = YERU_GITHUB_PROXY_HOST_2,
      .account_host = YERU_ACCOUNT_HOST,
      .updater_public_key = YERU_UPDATER_PUBKEY,
      .tool_mirror_host = YERU_TOOL_MIRROR_HOST,
      .catalog_public_key = YERU_CATALOG_PUBKEY,
      .account_domain = YERU_ACCOUNT_DOMAIN,
      .account_domain_2 = YERU_ACCOUNT_DOMAIN_2,
      .article_image_host = YERU_ARTICLE_IMAGE_HOST,
      .article_referer = YERU_ARTICLE_REFERER,
  };
  return settings;
}

}  // namespace yeru::config
