// What a chat is told about the institution memory: the owner's memory index (the lines of its
// live topics, confirmed ones first, within 64 lines and 8192 bytes), the block a chat session
// pins it in, and the two suppression tags of a topic.
//
// Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-memory-store/src/records.hpp"

namespace norva::memory {

inline constexpr size_t kIndexLines = 64;
inline constexpr size_t kIndexBytes = 8192;  // each line counting its length + 1

// The owner's index from its live topics and its folded observations (an IndexBuilder): topics
// holding a confirmed observation first, then the rest, each group most recently updated first
// and then by id; a fact topic gives "- **{title}** — {description}" (white space runs made one
// space), a preference topic one "- {key}={value}" per preference in effect (an unconfirmed
// alias left out). A topic whose lines do not fit in what is left of the byte budget is left
// out, though later ones may still fit; every topic included carries the SHA-256 hex of its
// lines joined by LF. The provider is the one provider all topics shown share, else none.
IndexBuild render_memory_index(std::span<const MemoryTopic> live_topics,
                               std::span<const MemoryObservation> folded);

// The block pinned into a chat: our two opening texts, then "[memory-{key}]", the index's lines
// (without a carriage return at their end, and without any line that holds the block's id),
// and "[/memory-{key}]".
std::string build_memory_index_text(std::string_view index_text, std::string_view block_key);

// "topic-slug:{slug}" and "topic-keywords:{keywords sorted, without repeats, joined by ','}".
std::pair<std::string, std::string> topic_tags(std::string_view slug,
                                               std::span<const std::string> keywords);
std::pair<std::string, std::string> topic_tags(const MemoryTopic& topic);

}  // namespace norva::memory
