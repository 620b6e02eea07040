// `edit_artifact`: edits a recipe script by replacing exact text. It works on a recipe
// draft of the chat, a sealed bundle built in the chat ("recipe-bundle"), or a catalog recipe
// named by `recipe://`. A sealed bundle is never changed: its first edit makes a new draft
// ("recipe-draft", "text/x-starlark") whose references point back at its source, and further
// edits of that source land in the same draft. An edited script is stored only after the recipe
// checker (run on the blocking pool) accepts it; if it refuses, nothing is written.
//
// Failures of the context while the target is resolved fail the call; every refusal, and a
// failed store, is an answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"

namespace norva::notebook_tools {

inline constexpr size_t kMaxDraftChars = 2'000'000;

// The newest artifact of the chat that carries the reference (key, value) and has text
// content: (text, id, all its references); none when there is none.
struct FoundDraft {
  std::string text;
  std::string id;
  chat::ArtifactRefs refs;
};
std::optional<FoundDraft> find_recipe_draft(const chat::ChatContext& context, std::string_view key,
                                            std::string_view value, std::stop_token stop = {});

chat::ToolHandle make_edit_artifact(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
