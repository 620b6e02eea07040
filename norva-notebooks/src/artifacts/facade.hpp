// The artifacts facade: the kit's operations on the artifacts of one notebook (typed records
// with an optional content and key/value references), and the shared functions that other
// notebook operations use on a notebook they already hold open.
//
// Every kit operation names its notebook by a NotebookHandle, resolves it (handles.hpp: only
// through the kit's notebook folders), works on the opened file and closes it before it returns.
// The notebook id written into new rows and used in filters is the handle's reference text.
//
// Threads: any thread; no lock beyond resolution's check of the kit's state lock. Writers to
// one notebook file meet SQLite's file locking and the store's busy timeout.
//
// Errors: resolution's kit errors unchanged (NotebookLifecycle, NotebookNotWritable,
// NotebookAlreadyOpen, Store, PoisonedLock); a store step's failure is the store's own
// NotebookDbError, and content that is not UTF-8 where text is asked for json::Utf8Error (the
// families make them Store and Utf8, errors.hpp); stored inputs that are not a JSON array of
// texts are the kit error Json; a stored provenance that is not one of the four is Contract
// ("types.invalidArtifactProvenance").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebooks {

// The references of one artifact: values by key (keys in byte order), in insertion order.
using ArtifactRefMap = std::map<std::string, std::vector<std::string>>;
// The references of every artifact of a notebook, by artifact id.
using NotebookRefMap = std::map<std::string, ArtifactRefMap>;

// The largest content an artifact holds (SQLite's default limit of one value). Content offered
// through the calls is checked against it before it is decoded or stored.
inline constexpr uint64_t kMaxArtifactContentBytes = 1'000'000'000;

// The refusal of content of `size` bytes offered to `method`, when it is larger than an artifact
// holds: "{method}: content of {size} bytes is larger than an artifact may hold (1000000000
// bytes)"; none when it fits.
std::optional<std::string> artifact_content_refusal(std::string_view method, uint64_t size);
// Throws dispatch::CallFailure (a ready message) with that refusal when there is one.
void check_artifact_content_size(std::string_view method, uint64_t size);
// Base64 content offered to `method`: its declared size checked first (three bytes in every four
// characters), then decoded. A decoding failure is crypto::Base64Error.
std::vector<uint8_t> decode_content_base64(std::string_view method, std::string_view text);

// ---- kit operations ----------------------------------------------------------------------------

std::vector<ArtifactRecord> list_notebook_artifacts(const NotebookHandle& notebook);
// A query whose notebookId names another notebook answers [] without opening anything.
std::vector<ArtifactRecord> query_notebook_artifacts(const NotebookHandle& notebook,
                                                     const ArtifactQuery& query);
std::optional<ArtifactRecord> get_notebook_artifact(const NotebookItemHandle& artifact);
// None when the artifact has no content.
std::optional<std::vector<uint8_t>> get_artifact_bytes(const NotebookItemHandle& artifact);
std::optional<std::string> get_artifact_text(const NotebookItemHandle& artifact);
// Stores the artifact (a new id when it has none; now when it has no creation time), its
// content when it has one, and its references (the typed raw ones when given, else `refs`), in
// one transaction: a failure writes nothing. An id that exists fails (Store) and writes nothing.
ArtifactRecord save_notebook_artifact(const NotebookHandle& notebook, SaveArtifactInput input,
                                      platform::Env& env);
// Replaces the stored content; an artifact without content stays without (and succeeds).
void replace_notebook_artifact_content(const NotebookItemHandle& artifact,
                                       std::span<const uint8_t> content);
// The artifact and every artifact below it, with their references and contents.
void delete_notebook_artifact(const NotebookItemHandle& artifact);
ArtifactRefMap get_notebook_artifact_refs(const NotebookItemHandle& artifact);
NotebookRefMap all_notebook_artifact_refs(const NotebookHandle& notebook);
// Replaces all references of the artifact (an empty list clears them).
void set_notebook_artifact_refs(const NotebookItemHandle& artifact,
                                std::span<const ArtifactRefWriteInput> refs);
// The same with values typed from JSON (nulls dropped).
void set_notebook_artifact_raw_refs(const NotebookItemHandle& artifact,
                                    std::span<const RawArtifactRef> refs);
void append_notebook_artifact_ref(const NotebookItemHandle& artifact,
                                  const ArtifactRefWriteInput& ref);
// A null value writes nothing and opens nothing.
void append_notebook_artifact_raw_ref(const NotebookItemHandle& artifact, std::string_view key,
                                      const json::Value& value);
// Replaces the references of one key (an empty list removes the key).
void set_notebook_artifact_ref_values(const NotebookItemHandle& artifact,
                                      const ArtifactRefValuesInput& input);
// The content of the artifact that an "artifact://{id}" address names in this notebook; none
// when the artifact or its content does not exist. A malformed address is Store around
// InvalidArtifactUrl. The address is only ever looked up among this notebook's artifacts.
std::optional<TypedContent> resolve_notebook_artifact_url(const NotebookHandle& notebook,
                                                          std::string_view url);

// ---- shared functions on an open notebook -------------------------------------------------------

// The artifact as answered: inputs read from their JSON text (blank: none), provenance checked.
ArtifactRecord artifact_record_from_row(const notebook_file::ArtifactRow& row);
// Rows of the notebook id with this type, by creation time then insertion order.
std::vector<notebook_file::ArtifactRow> query_artifacts_by_type(notebook_file::NotebookDb& db,
                                                                std::string_view notebook_id,
                                                                std::string_view type);
// Writes the artifact, its content (even an empty one) and its references in a single
// transaction; if the id is taken already, writes nothing.
void store_new_artifact(notebook_file::NotebookDb& db, const notebook_file::ArtifactRow& row,
                        std::span<const uint8_t> content,
                        std::span<const notebook_file::NewArtifactRef> refs);
ArtifactRefMap group_refs_by_key(std::span<const notebook_file::ArtifactRefRow> rows);
ArtifactRefMap group_artifact_refs(notebook_file::NotebookDb& db, std::string_view artifact_id);
std::vector<notebook_file::ArtifactRefRow> list_all_artifact_refs(notebook_file::NotebookDb& db);

// Reading reference values: the first value of a key (in insertion order), or null.
const std::string* first_ref_value(const ArtifactRefMap& refs, const std::string& key);
// The first value as an unsigned decimal (one leading "+" allowed) of at most `max`; none when
// absent or unreadable.
std::optional<uint64_t> unsigned_ref(const ArtifactRefMap& refs, const std::string& key,
                                     uint64_t max);
// The first value as a signed decimal (one leading "+" or "-"); none when absent or unreadable.
std::optional<int64_t> signed_ref(const ArtifactRefMap& refs, const std::string& key);

// The page of `items`: the first `offset` dropped, then at most `limit` kept.
template <class T>
std::vector<T> apply_page(std::vector<T> items, const Page& page) {
  if (page.offset >= items.size()) return {};
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(page.offset));
  if (page.limit && *page.limit < items.size()) items.resize(static_cast<size_t>(*page.limit));
  return items;
}

}  // namespace norva::notebooks
