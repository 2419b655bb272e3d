#include "mibcontainer/profile.h"

#include <nlohmann/json.hpp>

namespace mibcontainer {

common::Result<Profile> LoadProfile(const std::string& path) { return common::Error("not implemented"); }
common::Result<ProfileMap> LoadProfilesDir(const std::string& folder) { return ProfileMap{}; }
common::Result<std::string> SaveProfile(const std::string& folder, const Profile* profile) {
  return common::Error("not implemented");
}
void ApplyProfileDefaults(oidtree::Tree* tree, const Profile* profile, int phases) {}
common::Value coerceNumericByASNType(const common::Value& value, const std::string& asnType) { return value; }
common::Result<Profile> ParseProfileYAML(std::string_view text) { return common::Error("not implemented"); }
common::Result<std::string> MarshalProfileYAML(const Profile& profile) { return common::Error("not implemented"); }
void to_json(nlohmann::json& j, const Profile& p) { j = nlohmann::json::object(); }
common::Result<Profile> ProfileFromJSON(const nlohmann::json& j) { return common::Error("not implemented"); }
double TelemetryDefault(std::string_view key, bool* known) { return 0; }

}  // namespace mibcontainer
