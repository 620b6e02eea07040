/*
 * Ties the members of the service's parameter and reply structs to their JSON names. The record
 * engine picks a record_desc overload by pointer type; the pointer is never read, so its value
 * does not matter. Each table is built on the first call and kept for the life of the process, so
 * the returned reference stays valid. Replies nest through the same overloads, from
 * ConnectorsAvailability down to ChoiceListing, while VaultStatusReply is written by hand.
 */
#include "norva-credentials-service/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::credentials_service {

using json::default_none;
using json::defaulted;
using json::field;
using json::FieldOptions;
using json::record;
using json::RecordDesc;

namespace {
// Drops the whole member, so a reader sees it as missing and not as null or an empty list.
constexpr FieldOptions kOmitWhenEmpty{.omit_empty = true};
// The mark affects debug text, not the JSON itself: a reveal still has to deliver its value to the
// caller.
constexpr FieldOptions kSecret{.secret = true};
}  // namespace

// Only the value is marked secret. The key can show in debug text, so it must stay a plain field
// name.
const RecordDesc& record_desc(const SetParams*) {
  static const NoDestructor<RecordDesc> d(record<SetParams>(
      "SetParams", {field<&SetParams::key>("key"), field<&SetParams::value>("value", kSecret)}));
  return *d;
}

const RecordDesc& record_desc(const KeyParams*) {
  static const NoDestructor<RecordDesc> d(
      record<KeyParams>("KeyParams", {field<&KeyParams::key>("key")}));
  return *d;
}

const RecordDesc& record_desc(const ProviderParams*) {
  static const NoDestructor<RecordDesc> d(
      record<ProviderParams>("ProviderParams", {field<&ProviderParams::provider>("provider")}));
  return *d;
}

// The arguments stay an undecoded JSON value because their shape depends on the provider and
// operation named beside them.
const RecordDesc& record_desc(const CallParams*) {
  static const NoDestructor<RecordDesc> d(record<CallParams>(
      "CallParams",
      {field<&CallParams::provider>("provider"), field<&CallParams::operation>("operation"),
       field<&CallParams::params>("params", json::optional)}));
  return *d;
}

const RecordDesc& record_desc(const ChoiceListing*) {
  static const NoDestructor<RecordDesc> d(record<ChoiceListing>(
      "ChoiceListing", {
                           field<&ChoiceListing::value>("value"),
                           field<&ChoiceListing::label>("label"),
                           field<&ChoiceListing::test>("test", kOmitWhenEmpty),
                       }));
  return *d;
}

// The value member carries no secret mark, so whoever fills the listing must leave it none for a
// secret setting. A configured secret without placeholder or choices then comes out as
// {"key":"k","label":"L","secret":true,"configured":true}: the screen learns that a value exists,
// but not what it is.
const RecordDesc& record_desc(const ConnectorFieldListing*) {
  static const NoDestructor<RecordDesc> d(record<ConnectorFieldListing>(
      "ConnectorFieldListing",
      {
          field<&ConnectorFieldListing::key>("key"),
          field<&ConnectorFieldListing::label>("label"),
          field<&ConnectorFieldListing::secret>("secret"),
          field<&ConnectorFieldListing::placeholder>("placeholder", kOmitWhenEmpty),
          field<&ConnectorFieldListing::configured>("configured"),
          field<&ConnectorFieldListing::value>("value", kOmitWhenEmpty),
          field<&ConnectorFieldListing::choices>("choices", kOmitWhenEmpty),
      }));
  return *d;
}

const RecordDesc& record_desc(const ConnectorListing*) {
  static const NoDestructor<RecordDesc> d(record<ConnectorListing>(
      "ConnectorListing", {
                              field<&ConnectorListing::provider>("provider"),
                              field<&ConnectorListing::display_name>("displayName"),
                              field<&ConnectorListing::description>("description"),
                              field<&ConnectorListing::purpose>("purpose"),
                              field<&ConnectorListing::fields>("fields"),
                          }));
  return *d;
}

// Neither member is omitted when empty, so an unavailable service with no connectors still answers
// {"available":false,"connectors":[]} and readers need no check for a missing list.
const RecordDesc& record_desc(const ConnectorsAvailability*) {
  static const NoDestructor<RecordDesc> d(record<ConnectorsAvailability>(
      "ConnectorsAvailability", {
                                    field<&ConnectorsAvailability::available>("available"),
                                    field<&ConnectorsAvailability::connectors>("connectors"),
                                }));
  return *d;
}

// Members are written by hand in a fixed order, and each key must be followed by exactly one
// value. A new member of the struct does not reach the JSON until it is added here, as no table
// covers this type.
void write(json::Writer& w, const VaultStatusReply& reply) {
  w.begin_object();
  w.key("supported");
  w.bool_value(reply.supported);
  w.key("exists");
  w.bool_value(reply.exists);
  w.key("path");
  w.string_value(reply.path);
  w.key("tpm");
  // The tagged key-store state is written by the credentials module's own writer, which supplies
  // the single value this key needs.
  credentials::write(w, reply.tpm);
  // Key and value are skipped together; writing the key outside the condition would leave it
  // without a value whenever the wrapper is none.
  if (reply.wrapper) {
    w.key("wrapper");
    w.string_value(*reply.wrapper);
  }
  if (reply.hardware) {
    w.key("hardware");
    w.string_value(*reply.hardware);
  }
  w.key("keychainHasConnectorValues");
  w.bool_value(reply.keychain_has_connector_values);
  w.end_object();
}

// The writer appends to out by reference, so out is declared first and holds the complete object
// only once write has closed it.
std::string to_json(const VaultStatusReply& reply) {
  std::string out;
  json::Writer w(out);
  write(w, reply);
  return out;
}

// Each leftInKeychain entry is itself a list, as in [["some_key","some reason"]]. The type does
// not enforce the pair, so the code that fills it must add the name first and then the reason.
const RecordDesc& record_desc(const SecretMigration*) {
  static const NoDestructor<RecordDesc> d(record<SecretMigration>(
      "SecretMigration", {
                             field<&SecretMigration::path>("path"),
                             field<&SecretMigration::migrated_secrets>("migratedSecrets"),
                             field<&SecretMigration::migrated_plain>("migratedPlain"),
                             field<&SecretMigration::left_in_keychain>("leftInKeychain"),
                         }));
  return *d;
}

const RecordDesc& record_desc(const KeepParams*) {
  static const NoDestructor<RecordDesc> d(
      record<KeepParams>("KeepParams", {
                                           field<&KeepParams::notebook_id>("notebookId"),
                                           field<&KeepParams::name>("name"),
                                           field<&KeepParams::value>("value", kSecret),
                                       }));
  return *d;
}

// Here name may be left out, which asks for the readings of all values in the notebook; KeepParams
// and RevealParams give it no default, as they act on one named value.
const RecordDesc& record_desc(const ReadsParams*) {
  static const NoDestructor<RecordDesc> d(
      record<ReadsParams>("ReadsParams", {
                                             field<&ReadsParams::notebook_id>("notebookId"),
                                             field<&ReadsParams::name>("name", default_none),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const RevealParams*) {
  static const NoDestructor<RecordDesc> d(
      record<RevealParams>("RevealParams", {
                                               field<&RevealParams::notebook_id>("notebookId"),
                                               field<&RevealParams::name>("name"),
                                               field<&RevealParams::by>("by"),
                                           }));
  return *d;
}

const RecordDesc& record_desc(const SealedRead*) {
  static const NoDestructor<RecordDesc> d(
      record<SealedRead>("SealedRead", {
                                           field<&SealedRead::name>("name"),
                                           field<&SealedRead::by>("by"),
                                           field<&SealedRead::at>("at"),
                                       }));
  return *d;
}

// The elements are written through the SealedRead table above, so renaming a member there changes
// this reply too.
const RecordDesc& record_desc(const SealedReads*) {
  static const NoDestructor<RecordDesc> d(
      record<SealedReads>("SealedReads", {field<&SealedReads::reads>("reads")}));
  return *d;
}

// Carries the same secret mark as the value in KeepParams, so a sealed value is hidden from debug
// text both when it is stored and when it is revealed.
const RecordDesc& record_desc(const RevealedValue*) {
  static const NoDestructor<RecordDesc> d(
      record<RevealedValue>("RevealedValue", {field<&RevealedValue::value>("value", kSecret)}));
  return *d;
}

}  // namespace norva::credentials_service
