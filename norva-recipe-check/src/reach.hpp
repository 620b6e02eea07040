// The reach check of Dalvo scripts: what a script reaches (connectors, the browser, the web,
// context data, the agent primitives, recursion), measured from its syntax tree before it is
// stored, sealed or run.
//
// A script that declares `DALVO = 1` must use the Dalvo vocabulary only and declare exactly the
// connectors and context it reaches; anything else refuses it with one message listing what is
// wrong. An older script without that line is measured, never refused for what it reaches.
//
// Pure: reads only the text it is given, logs nothing. CPU-bound (callers on an asynchronous run
// time run it on the blocking pool). Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "norva-recipe-check/src/capability.hpp"

namespace norva::recipe_check {

struct DalvoReach {
  // For the author: the recursion findings ("line {}: {}"), at most ten, then "…and {} more.".
  std::vector<std::string> notes;
  CapabilitySet capabilities;
  // "agent" (the script reads norva.thinking.agent), "agent_batch" (norva.thinking.swarm).
  std::set<std::string> agent_primitives;
};

// Checks `script`. Throws DalvoCheckError (error.hpp): Syntax with the parser's message, Header
// with the header check's, Vocabulary or Reach with the list of what a restricted script does
// wrong.
DalvoReach check_dalvo_reach(std::string_view script);

// The Dalvo form to write for an older global name, or none when `name` is not one.
std::optional<std::string_view> primitive_modern_name(std::string_view name);

}  // namespace norva::recipe_check
