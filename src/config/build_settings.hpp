#pragma once
// Values supplied with the build (CMake cache variables of src/config): the hosts the program
// talks to and the key that update packages are verified against.

#include <string_view>

namespace yeru::config {

struct BuildSettings {
  std::string_view web_domain;           // the product's web site; api., app. and gh. below it too
  std::string_view download_host;        // update manifest and tool catalog
  std::string_view pages_host;           // the product's GitHub Pages site
  std::string_view raw_content_host;     // GitHub's raw-content host
  std::string_view library_cdn_host;     // public CDN for web libraries
  std::string_view github_host;          // GitHub itself
  std::string_view github_proxy_host;    // first GitHub download proxy
  std::string_view github_proxy_host_2;  // second GitHub download proxy
  std::string_view account_host;         // a host of the account service (its cdn. subdomain too)
  std::string_view updater_public_key;   // base64 of the two-line minisign public-key text
  std::string_view tool_mirror_host;     // public mirror of the built-in catalog's tool archives
  std::string_view catalog_public_key;   // minisign public-key text the tool catalog is signed for
  std::string_view account_domain;       // the account service's main domain (subdomains included)
  std::string_view account_domain_2;     // its second domain (subdomains included)
  std::string_view article_image_host;   // an article platform's image host; remote images from it
  std::string_view article_referer;      // carry this Referer (the platform's home page, an https URL)
};

const BuildSettings& build_settings();

}  // namespace yeru::config
