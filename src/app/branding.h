// The product's fixed texts shown by the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace branding {

inline constexpr const char* kProductName = "Corvane SNMP Simulator";
// The name of the desktop entry, the icon and the AppStream component.
inline constexpr const char* kAppID = "example.corvane.SnmpSimulator";
// The project's version, given by the build.
inline constexpr const char* kVersion = CORVANE_VERSION;
// The product's web site; a reserved .example address so nothing is ever
// contacted unless the user follows the banner on purpose.
inline constexpr const char* kWebSiteURL = "https://cloud.corvane.example/";

struct Info {
  std::string ProductName = kProductName;
  std::string VersionBadge = "v1.0";
  std::string BannerLabel = "Cloud UPS & Critical Power Monitoring  \u2022  CorvaneCloud \u2197";
  std::string BannerTargetURL = kWebSiteURL;
  std::string BannerTooltip = "Zero background traffic \u2022 Opens CorvaneCloud in your system browser";
  std::string RefreshMIBButtonLabel = "Refresh MIB container";
};

inline void to_json(nlohmann::json& j, const Info& i) {
  j = nlohmann::json{{"productName", i.ProductName},       {"versionBadge", i.VersionBadge},
                     {"bannerLabel", i.BannerLabel},       {"bannerTargetURL", i.BannerTargetURL},
                     {"bannerTooltip", i.BannerTooltip},   {"refreshMIBButtonLabel", i.RefreshMIBButtonLabel}};
}

}  // namespace branding
