// The rack file (state/rack.json): its records, its exact text layout, the
// atomic save and the load. Credentials are protected at rest; a credential
// found in plain text (hand-written or from an older build) is read as it is
// and protected at the next save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "mqttengine/config.h"
#include "simulator/controls.h"
#include "simulator/snapshot.h"
#include "snmpengine/config.h"

namespace rack {

inline constexpr int64_t kRackFileVersion = 1;

struct PersistedInstance {
  std::string ID;
  std::string Name;
  std::string MIBModule;
  int64_t Phases = 0;
  bool AutoStart = false;
  snmpengine::Config SNMP;
  mqttengine::Config MQTT;
  simulator::PhysicsConfig Physics;
  std::string PowerMode;
  simulator::TelemetrySnapshot BaseTelemetry;
  // How far each phase of a 3-phase instance sits from the overall values
  // ("phaseOffsets", left out while the phases are balanced).
  simulator::PhaseOffsets PhaseOffsets;
  std::vector<std::string> ActiveAlarms;
  // Values managers wrote by SET (sysName, delays, ...).
  std::vector<simulator::StoredSetting> Settings;
  // Values pinned from the OID table; pinned again after the saved walk.
  std::vector<simulator::StoredSetting> Overrides;
  // A walk was imported: its text is kept in the state folder
  // (walkFilePath) and replayed after the profile at start.
  bool ImportedWalk = false;
  // The walk text itself, carried only by an exported rack ("walkText") so
  // that it re-imports with its walks; rack.json leaves it to the walk file.
  std::string WalkText;
  bool operator==(const PersistedInstance&) const = default;
};

struct PersistedRack {
  int64_t Version = 0;
  std::string SelectedInstance;
  std::vector<PersistedInstance> Instances;
  // Credentials that could not be decrypted (another user's key, a lost key):
  // "<instance ID> <field>". Such a value is kept as stored, so the next save
  // writes it back unchanged instead of losing it.
  std::vector<std::string> UndecryptableCredentials;
};

// The records as the file holds them, zero where a key is missing.
simulator::PhysicsConfig zeroPhysics();
simulator::TelemetrySnapshot zeroTelemetry();

// How credentials are written: protected with this user's key (the rack file,
// an export for this machine), or readable (an export that moves the rack to
// another machine or user, whose key cannot open them).
enum class SecretForm { Protected, Plain };

// The file's text: keys in the file's order, two-space indent, no line break
// after the closing brace, credentials protected unless asked otherwise.
// Fails when a credential cannot be protected (it is never written in clear
// by accident).
common::Result<std::string> encodeRackFile(int64_t version, const std::string& selected,
                                           const std::vector<PersistedInstance>& instances,
                                           SecretForm form = SecretForm::Protected);
// Unknown keys are ignored, missing keys and null give zero values, a value of
// the wrong kind fails; protected credentials are decrypted.
common::Result<PersistedRack> decodeRackFile(const std::string& text);

// Nothing (and no error) when the file does not exist. Errors:
// "read rack.json: %w", "parse rack.json: %w".
common::Result<std::optional<PersistedRack>> loadRackFile(const std::string& path);

// Writes "<path>.tmp", flushes it to disk, renames it over the file and
// flushes the folder, so the file is always either the old or the new rack.
// When the rename fails the text is written in place. Errors:
// "ensure state dir: %w", "marshal rack.json: %w", "write temp rack.json: %w",
// "commit rack.json: %w".
common::Status saveRackFileAtomic(const std::string& path, int64_t version, const std::string& selected,
                                  const std::vector<PersistedInstance>& instances);

// Copies the file beside itself as "<name>.bak-<UTC time>" before it is
// replaced by something that keeps less of it; the copy's path. A copy with
// the same content already there is that copy (no second one is made).
common::Result<std::string> backupRackFile(const std::string& path);

}  // namespace rack
