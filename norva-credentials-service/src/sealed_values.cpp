/*
 * Keeps named secrets in a notebook as artifacts that hold sealed text, and opens them again only
 * against a written record. The free functions carry the rules (names, context, artifact layout,
 * lookup) and throw SealedValueError; the SealedValues methods check the name, open the notebook
 * and run those functions inside sealed_step. keep goes through seal_with_sealer and then
 * seal_value. reveal goes through read_sealed_value and the sealer's open, then saves the
 * "sealed-read" artifact that reads lists later. Keeping a name again adds an artifact, so lookup
 * scans from the end of the list.
 */
#include "norva-credentials-service/src/sealed_values.hpp"

#include <algorithm>
#include <utility>

#include "norva-credentials-service/src/error.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::credentials_service {

namespace {

using K = SealedValueErrorKind;
constexpr std::string_view kJson = "application/json";

// Plain ASCII ranges, so the answer does not depend on the locale and bytes of multi-byte
// characters are refused. The separator used by sealed_key is outside the set, so a checked name
// cannot contain it.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Runs one step of a sealed method: kit errors pass; every other failure becomes the Sealed
// kit error with its text.
template <class Step>
decltype(auto) sealed_step(Step&& step) {
  try {
    // decltype(auto) hands the step's result on unchanged, so one helper serves steps that return
    // nothing as well as those that return text or records.
    return std::forward<Step>(step)();
  } catch (const sdk::SdkError&) {
    // Rethrown as it is, so a kit error keeps its own kind instead of becoming Sealed.
    throw;
  } catch (const std::exception& e) {
    throw sealed_error(e);
  }
}

// A document's content: {"schemaVersion":1, then the members `members` writes}.
template <class Members>
std::string versioned_document(Members&& members) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("schemaVersion");
  w.u64_value(1);
  // The callback writes each key followed by its value and leaves the object open; the closing
  // brace is written here.
  members(w);
  w.end_object();
  return out;
}

}  // namespace

void check_sealed_name(std::string_view name) {
  // The empty test is needed because all_of is true for an empty range. A name of 64 characters
  // passes, one of 65 fails.
  if (name.empty() || name.size() > kSealedNameMaxLength ||
      !std::all_of(name.begin(), name.end(), is_name_character)) {
    throw SealedValueError(K::BadName);
  }
}

void check_host_sealed_name(std::string_view name) {
  // The general rule goes first, so "lending.a b" is reported as BadName, not EngineName. The
  // prefix includes the dot: plain "lending" passes.
  check_sealed_name(name);
  if (name.starts_with(kEngineNamePrefix)) throw SealedValueError(K::EngineName);
}

// The separator keeps different pairs apart: id "ab" with name "c" and id "a" with name "bc" would
// both be "abc" without it. Sealing and opening must build the same bytes, so both go through
// here.
std::string sealed_key(std::string_view notebook_id, std::string_view name) {
  std::string key(notebook_id);
  key += '\x1f';
  key += name;
  return key;
}

std::string seal_with_sealer(const SealedNotebook& notebook, std::string_view name,
                             std::string_view plain, ValueSealer& sealer) {
  check_sealed_name(name);
  try {
    // Uses the notebook's own id, not the reference the caller gave, which may be a name; reveal
    // builds its context from the same id.
    return sealer.seal(sealed_key(notebook.id(), name), plain);
  } catch (const std::exception& e) {
    throw SealedValueError(K::NotSealed, e.what(), std::current_exception());
  }
}

void seal_value(SealedNotebook& notebook, std::string_view name, std::string_view sealed,
                const json::Value& meta) {
  check_sealed_name(name);
  const std::string content = versioned_document([&](json::Writer& w) {
    w.key("name");
    w.string_value(name);
    w.key("sealed");
    w.string_value(sealed);
    w.key("meta");
    w.value(meta);
  });
  // The pair repeats the name outside the content. The lookups here go by the "name" in the
  // content and do not consult the pair.
  const ArtifactMetaPair pairs[] = {{"sealedName", std::string(name)}};
  try {
    notebook.save_artifact(kSealedValueKind, kJson, content, pairs);
  } catch (const std::exception&) {
    throw SealedValueError(K::NotKept, {}, std::current_exception());
  }
}

std::optional<SealedValue> read_sealed_value(SealedNotebook& notebook, std::string_view name) {
  check_sealed_name(name);
  const std::vector<NotebookArtifact> artifacts = notebook.find_artifacts(kSealedValueKind);
  // Walking backwards relies on find_artifacts answering oldest first. With artifacts for x, y, x
  // in that order, a lookup of x returns the third at once; a lookup of y skips the third by its
  // name and returns the second.
  for (auto it = artifacts.rbegin(); it != artifacts.rend(); ++it) {
    if (it->kind != kSealedValueKind) continue;
    const std::optional<std::string> text = notebook.read_artifact_text(*it);
    if (!text) continue;
    json::Value document;
    try {
      document = json::parse(*text);
    } catch (const json::Error&) {
      // Ends the search instead of moving on: the name inside cannot be known, so this may be the
      // newest value of the wanted name, and an older one would be passed off as current.
      throw SealedValueError(K::ValueUnreadable, {}, std::current_exception());
    }
    const json::Value* stored_name = document.find("name");
    if (stored_name == nullptr || stored_name->as_string() == nullptr ||
        *stored_name->as_string() != name) {
      continue;
    }
    const json::Value* sealed = document.find("sealed");
    if (sealed == nullptr || sealed->as_string() == nullptr) {
      throw SealedValueError(K::ValueUnreadable);
    }
    const json::Value* meta = document.find("meta");
    return SealedValue{*sealed->as_string(), meta ? *meta : json::Value()};
  }
  return std::nullopt;
}

size_t forget_sealed_values(SealedNotebook& notebook, std::string_view name, std::string_view key,
                            std::string_view value) {
  check_sealed_name(name);
  size_t forgotten = 0;
  for (const NotebookArtifact& artifact : notebook.find_artifacts(kSealedValueKind)) {
    if (artifact.kind != kSealedValueKind) continue;
    const std::optional<std::string> text = notebook.read_artifact_text(artifact);
    if (!text) continue;
    json::Value document;
    try {
      document = json::parse(*text);
    } catch (const json::Error&) {
      // Unlike in read_sealed_value, this one is passed over: nothing shows that it belongs to the
      // name and the meta text, so it must not be deleted.
      continue;
    }
    const json::Value* stored_name = document.find("name");
    const json::Value* meta = document.find("meta");
    const json::Value* member = meta != nullptr ? meta->find(key) : nullptr;
    if (stored_name == nullptr || stored_name->as_string() == nullptr ||
        *stored_name->as_string() != name || member == nullptr || member->as_string() == nullptr ||
        *member->as_string() != value) {
      continue;
    }
    // The loop runs over a list fetched beforehand, so deleting does not disturb it.
    notebook.delete_artifact(artifact);
    ++forgotten;
  }
  return forgotten;
}

sdk::SdkError sealed_error(const std::exception& error) {
  // Only the text goes over; the SealedValueError kind is not carried along.
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Sealed, error.what());
}

// The sealer and the environment are held by reference and must outlive this object; the opener is
// moved in and owned.
SealedValues::SealedValues(ValueSealer& sealer, NotebookOpener opener, platform::Env& env)
    : sealer_(sealer), opener_(std::move(opener)), env_(env) {}

std::unique_ptr<SealedNotebook> SealedValues::open_notebook(std::string_view reference) {
  try {
    return opener_(reference);
  } catch (const sdk::SdkError&) {
    // Here a kit error does not pass as in sealed_step: it means that the reference did not
    // resolve, so the message is built from the reference. Other failures below carry their own
    // text.
    throw sealed_error(SealedValueError(K::NotANotebook, reference));
  } catch (const std::exception& e) {
    throw sealed_error(SealedValueError(K::NotebookUnavailable, e.what()));
  }
}

void SealedValues::keep(const KeepParams& params) {
  // Checked before the notebook is opened, so a bad name fails without touching storage.
  sealed_step([&] { check_host_sealed_name(params.name); });
  std::unique_ptr<SealedNotebook> notebook = open_notebook(params.notebook_id);
  sealed_step([&] {
    // Sealing comes before any save, so a sealer failure leaves the notebook as it was.
    std::string sealed = seal_with_sealer(*notebook, params.name, params.value, sealer_);
    seal_value(*notebook, params.name, sealed, json::Value());
  });
}

std::vector<SealedRead> SealedValues::reads(const ReadsParams& params) {
  // The general rule, not the host one: openings of engine names may be listed, since a record
  // holds no value.
  if (params.name) sealed_step([&] { check_sealed_name(*params.name); });
  std::unique_ptr<SealedNotebook> notebook = open_notebook(params.notebook_id);
  return sealed_step([&] {
    std::vector<SealedRead> records;
    for (const NotebookArtifact& artifact : notebook->find_artifacts(kSealedReadKind)) {
      if (artifact.kind != kSealedReadKind) continue;
      const std::optional<std::string> text = notebook->read_artifact_text(artifact);
      if (!text) continue;
      SealedRead record;
      try {
        record = json::parse_params<SealedRead>(*text);
      } catch (const json::Error&) {
        // One unreadable record fails the whole call, even when another name was asked for,
        // because parsing comes before the filter.
        throw SealedValueError(K::ReadingUnreadable, {}, std::current_exception());
      }
      if (params.name && record.name != *params.name) continue;
      records.push_back(std::move(record));
    }
    // Openings with the same time compare equal; the stable sort leaves them in the order of the
    // artifacts.
    std::stable_sort(records.begin(), records.end(),
                     [](const SealedRead& a, const SealedRead& b) { return a.at < b.at; });
    return records;
  });
}

std::string SealedValues::reveal(const RevealParams& params) {
  // Values the engine keeps for itself are no host's to see.
  sealed_step([&] { check_host_sealed_name(params.name); });
  std::unique_ptr<SealedNotebook> notebook = open_notebook(params.notebook_id);
  return sealed_step([&] {
    const std::optional<SealedValue> kept = read_sealed_value(*notebook, params.name);
    if (!kept) throw SealedValueError(K::NothingKept, params.name);
    const std::string by(json::trim_unicode(params.by));
    // A `by` of blanks only is empty after trimming and is refused, as the record would name
    // nobody. This comes before the sealer is asked, so no plain text exists yet.
    if (by.empty()) throw SealedValueError(K::NoViewer);
    std::string plain;
    try {
      plain = sealer_.open(sealed_key(notebook->id(), params.name), kept->sealed);
    } catch (const std::exception& e) {
      throw SealedValueError(K::NotOpened, e.what(), std::current_exception());
    }
    // The opening is on record before the value is shown, or the value is not shown.
    const std::string at = platform::format_utc_millis(env_.now());
    const std::string content = versioned_document([&](json::Writer& w) {
      w.key("name");
      w.string_value(params.name);
      w.key("by");
      w.string_value(by);
      w.key("at");
      w.string_value(at);
    });
    const ArtifactMetaPair pairs[] = {{"sealedName", params.name}, {"by", by}};
    try {
      notebook->save_artifact(kSealedReadKind, kJson, content, pairs);
    } catch (const std::exception&) {
      // Without a record the value is not handed out, so the plain text is wiped before the error
      // leaves.
      crypto::wipe(plain);
      throw SealedValueError(K::NotRecorded, {}, std::current_exception());
    }
    return plain;
  });
}

}  // namespace norva::credentials_service
