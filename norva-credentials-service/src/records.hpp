// The records of the credentials service: the parameters of the `connectedSystems` and `sealed`
// methods, the replies of those methods and of the vault methods of the host object.
//
// Records with a table are read and written by norva-json's record engine (compact, members in
// table order, unknown members skipped). Secret members (a value to keep, a revealed value) are
// marked so that they never show in debug text. VaultStatusReply has its own writer because one
// member is the tagged state of the key store.
//
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-credentials/src/records.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::credentials_service {

// ---- connectedSystems ------------------------------------------------------------------------

struct SetParams {
  std::string key;
  std::string value;
};
const json::RecordDesc& record_desc(const SetParams*);

struct KeyParams {
  std::string key;
};
const json::RecordDesc& record_desc(const KeyParams*);

// The parameters of connectedSystems.test.
struct ProviderParams {
  std::string provider;
};
const json::RecordDesc& record_desc(const ProviderParams*);

// The parameters of connectedSystems.call: `params` are the operation's arguments (none when
// absent or null; the array form needs all three elements).
struct CallParams {
  std::string provider;
  std::string operation;
  std::optional<json::Value> params;
};
const json::RecordDesc& record_desc(const CallParams*);

// One offered value of a setting; `test` is written only when set.
struct ChoiceListing {
  std::string value;
  std::string label;
  std::optional<bool> test;
};
const json::RecordDesc& record_desc(const ChoiceListing*);

struct ConnectorFieldListing {
  std::string key;
  std::string label;
  bool secret = false;
  std::optional<std::string> placeholder;  // left out when none
  bool configured = false;
  std::optional<std::string> value;  // the stored value of a configured setting that is not secret
  std::vector<ChoiceListing> choices;  // left out when empty
};
const json::RecordDesc& record_desc(const ConnectorFieldListing*);

struct ConnectorListing {
  std::string provider;
  std::string display_name;
  std::string description;
  std::string purpose;  // the category's text
  std::vector<ConnectorFieldListing> fields;
};
const json::RecordDesc& record_desc(const ConnectorListing*);

// The reply of connectedSystems.list.
struct ConnectorsAvailability {
  bool available = false;
  std::vector<ConnectorListing> connectors;
};
const json::RecordDesc& record_desc(const ConnectorsAvailability*);

// ---- vault methods of the host object --------------------------------------------------------

// The reply of vaultStatus: {supported, exists, path, tpm, wrapper?, hardware?,
// keychainHasConnectorValues}.
struct VaultStatusReply {
  bool supported = false;
  bool exists = false;
  std::string path;
  credentials::TpmAvailability tpm;
  std::optional<std::string> wrapper;   // the wrapper the vault was made with
  std::optional<std::string> hardware;  // the label of this platform's wrapper
  bool keychain_has_connector_values = false;
};
void write(json::Writer& w, const VaultStatusReply& reply);
std::string to_json(const VaultStatusReply& reply);

// The reply of createVault: what moved from the keychain, and what stayed there and why
// (pairs [name, reason]).
struct SecretMigration {
  std::string path;
  std::vector<std::string> migrated_secrets;
  std::vector<std::string> migrated_plain;
  std::vector<std::vector<std::string>> left_in_keychain;
};
const json::RecordDesc& record_desc(const SecretMigration*);

// ---- sealed ----------------------------------------------------------------------------------

struct KeepParams {
  std::string notebook_id;
  std::string name;
  std::string value;
};
const json::RecordDesc& record_desc(const KeepParams*);

struct ReadsParams {
  std::string notebook_id;
  std::optional<std::string> name;  // absent or null: every value's readings
};
const json::RecordDesc& record_desc(const ReadsParams*);

struct RevealParams {
  std::string notebook_id;
  std::string name;
  std::string by;
};
const json::RecordDesc& record_desc(const RevealParams*);

// One opening of a sealed value: whose value, shown to whom, when.
struct SealedRead {
  std::string name;
  std::string by;
  std::string at;
  bool operator==(const SealedRead&) const = default;
};
const json::RecordDesc& record_desc(const SealedRead*);

// The reply of sealed.reads.
struct SealedReads {
  std::vector<SealedRead> reads;
};
const json::RecordDesc& record_desc(const SealedReads*);

// The reply of sealed.reveal.
struct RevealedValue {
  std::string value;
};
const json::RecordDesc& record_desc(const RevealedValue*);

}  // namespace norva::credentials_service
