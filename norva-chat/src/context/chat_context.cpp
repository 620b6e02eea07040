#include "norva-chat/src/context/chat_context.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/images.hpp"

namespace norva::chat {

namespace {

constexpr std::string_view kTurnKey = "turn";
constexpr std::string_view kSpokenKey = "spoken";

// A copy ordered by key, then by value (bytes): how two reference lists are compared.
ArtifactRefs sorted(ArtifactRefs refs) {
  std::sort(refs.begin(), refs.end());
  return refs;
}

std::vector<std::string_view> values_of(const ArtifactRefs& sorted_refs, std::string_view key) {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : sorted_refs) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool is_provenance(const ArtifactRef& ref) {
  return ref.first == kTurnKey || ref.first == kSpokenKey;
}

ArtifactRefs without_provenance(const ArtifactRefs& refs) {
  ArtifactRefs out;
  for (const ArtifactRef& ref : refs) {
    if (!is_provenance(ref)) out.push_back(ref);
  }
  return out;
}

// Whether `refs` without its provenance references is `kept`, with no copy made (a chat may hold
// a thousand candidates).
bool equal_without_provenance(const ArtifactRefs& refs, const ArtifactRefs& kept) {
  auto next = kept.begin();
  for (const ArtifactRef& ref : refs) {
    if (is_provenance(ref)) continue;
    if (next == kept.end() || *next != ref) return false;
    ++next;
  }
  return next == kept.end();
}

// Every identity key is given, each with a non-empty value somewhere in the refs.
bool is_keyed(const ArtifactRefs& refs, const std::vector<std::string>& identity_keys) {
  if (identity_keys.empty()) return false;
  return std::all_of(identity_keys.begin(), identity_keys.end(), [&](const std::string& key) {
    return std::any_of(refs.begin(), refs.end(),
                       [&](const ArtifactRef& r) { return r.first == key && !r.second.empty(); });
  });
}

bool same_identity(const ArtifactRefs& a, const ArtifactRefs& b,
                   const std::vector<std::string>& identity_keys) {
  return std::all_of(identity_keys.begin(), identity_keys.end(), [&](const std::string& key) {
    return values_of(a, key) == values_of(b, key);
  });
}

// An unsigned decimal: an optional "+" and one or more ASCII digits, within 64 bits.
std::optional<uint64_t> turn_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool equals_bytes(const std::string& text, const Bytes& bytes) {
  return std::equal(text.begin(), text.end(), bytes.begin(), bytes.end(),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

}  // namespace

ArtifactRefs ChatContext::stamp_turn_meta(const ArtifactRefs& existing) const {
  if (!turn) return {};
  const bool has_turn = std::any_of(existing.begin(), existing.end(),
                                    [](const ArtifactRef& r) { return r.first == kTurnKey; });
  if (has_turn) return {};
  ArtifactRefs out;
  out.emplace_back(kTurnKey, std::to_string(*turn));
  if (spoken) out.emplace_back(kSpokenKey, "true");
  return out;
}

std::string ChatContext::save_artifact(NewArtifact artifact, std::stop_token stop) const {
  ArtifactRefs stamp = stamp_turn_meta(artifact.refs);
  artifact.refs.insert(artifact.refs.end(), stamp.begin(), stamp.end());
  return host->host_create_artifact(notebook_id, artifact, std::move(stop));
}

std::string ChatContext::save_artifact_parts(std::string artifact_type, std::string media_type,
                                             Bytes content, ArtifactRefs refs,
                                             std::stop_token stop) const {
  ArtifactRefs stamp = stamp_turn_meta(refs);
  refs.insert(refs.end(), stamp.begin(), stamp.end());
  return host->host_create_artifact_from_parts(notebook_id, std::move(artifact_type),
                                               std::move(media_type), std::move(content),
                                               std::move(refs), std::move(stop));
}

// An equivalent artifact is one of the same type in this chat that either (with identity keys,
// each given a value) carries the same values for every identity key, or (without) carries the
// same references apart from its provenance. The newest equivalent one whose text equals the
// content only has its turn moved forward; with identity keys, the newest equivalent one with
// other content is rewritten with the new content and references. Otherwise a new artifact is
// stored. A failing step ends the operation; what was written before stays.
std::string ChatContext::upsert_artifact(NewArtifact artifact,
                                         const std::vector<std::string>& identity_keys,
                                         std::stop_token stop) const {
  ArtifactRefs stamp = stamp_turn_meta(artifact.refs);
  artifact.refs.insert(artifact.refs.end(), stamp.begin(), stamp.end());
  const ArtifactRefs wanted = sorted(artifact.refs);
  const bool keyed = is_keyed(artifact.refs, identity_keys);
  const ArtifactRefs wanted_kept = without_provenance(wanted);

  // A read that fails only narrows the search: the card is then saved anew. A stopped turn's
  // failure passes through.
  const auto dropped = [&stop] {
    if (stop.stop_requested()) throw;
  };
  // One read of every candidate with its references (a chat may hold a thousand cards).
  std::vector<std::pair<ArtifactEntry, ArtifactRefs>> candidates;
  try {
    candidates = host->host_artifacts_with_refs(notebook_id, artifact.artifact_type, stop);
  } catch (const std::exception&) {
    dropped();
  }
  // The listing is oldest first; newest first, the later stored first among equal times.
  std::reverse(candidates.begin(), candidates.end());
  const auto newer = [](const auto& a, const auto& b) {
    return a.first.created_at > b.first.created_at;
  };
  // Usually in order already: the sort would only move every entry about.
  if (!std::is_sorted(candidates.begin(), candidates.end(), newer)) {
    std::stable_sort(candidates.begin(), candidates.end(), newer);
  }

  for (auto& [candidate, stored] : candidates) {
    const ArtifactRefs have = sorted(stored);
    const bool match = keyed ? same_identity(have, wanted, identity_keys)
                             : equal_without_provenance(have, wanted_kept);
    if (!match) continue;
    std::optional<std::string> text;
    try {
      text = read_artifact_text(candidate.id, stop);
    } catch (const std::exception&) {
      dropped();  // a card that does not read as text has no text
    }
    if (text && equals_bytes(*text, artifact.content)) {
      try {
        refresh_artifact_turn(candidate.id, Bytes(text->begin(), text->end()), std::move(stored),
                              stop);
      } catch (const std::exception&) {
        dropped();  // the card keeps its older turn stamp
      }
      return candidate.id;
    }
    if (keyed) {
      try {
        replace_artifact_content(candidate.id, artifact.content, artifact.refs, stop);
        return candidate.id;
      } catch (const std::exception&) {
        dropped();
      }
      break;  // the card could not be replaced: it is saved anew
    }
  }
  return host->host_create_artifact(notebook_id, artifact, std::move(stop));
}

void ChatContext::refresh_artifact_turn(std::string_view artifact_id, Bytes content,
                                        ArtifactRefs refs, std::stop_token stop) const {
  if (!turn) return;
  auto pair = std::find_if(refs.begin(), refs.end(),
                           [](const ArtifactRef& r) { return r.first == kTurnKey; });
  if (pair == refs.end()) return;
  const std::optional<uint64_t> stored = turn_number(pair->second);
  if (stored && *stored >= *turn) return;
  pair->second = std::to_string(*turn);
  replace_artifact_content(artifact_id, std::move(content), std::move(refs), std::move(stop));
}

inference::InferenceResponse ChatContext::infer_streaming(const inference::CompleteRequest& request,
                                                          const inference::DeltaSink& on_delta,
                                                          std::stop_token stop) const {
  if (stop.stop_requested()) throw inference::InferenceCancelled();
  return host->host_infer_streaming(request, on_delta, std::move(stop));
}

inference::GeneratedImages ChatContext::request_image(inference::ImageGenerationRequest request,
                                                      std::stop_token stop) const {
  return host->host_generate_image(std::move(request), std::move(stop));
}

std::optional<inference::InferenceThinkingConfig> thinking_for_model(std::string_view model) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"claude-opus-5", "claude-sonnet-5",
                                                                "claude-haiku-5", "claude-fable-5"};
  for (std::string_view prefix : kPrefixes) {
    if (model.starts_with(prefix)) {
      return inference::ThinkingAdaptive{inference::ThinkingDisplay::Summarized};
    }
  }
  return std::nullopt;
}

}  // namespace norva::chat
