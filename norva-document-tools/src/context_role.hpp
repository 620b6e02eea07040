// `claim_context_role` and its form, through which the user (and only the
// user) gives a table source of the context store the recipe role under which recipes read it.
//
// Two calls of one typed conversation. Drawing (a `source` alone): the source is looked up and
// the role form ("context-role") is drawn with the roles on offer. Claiming (`source`, `form`
// and `fields` copied from the user's submission of that form): the role is given to the source
// only when the user's latest typed message is that very submission, with the same source, form
// token and role; any other message (a typed one after it, the model's own choice) refuses it.
// A role another source holds redraws the form with a note at the role field.
//
// The form's token is a form id (chat::next_form_id, shared with every form-drawing tool); it
// lives only in the drawn form and the user's submission, so nothing is recorded when a form is
// drawn. Source ids travel without their "-".
//
// Threads: any; a call blocks on the host. Errors: the drawing step's host failures (the
// look-up, the roles on offer); everything else is an answer to the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::document_tools {

chat::ToolHandle make_claim_context_role(chat::ToolVariant variant);

// The role form for the source `source_id` (any form; drawn without "-"), named `source_name`
// in its lead when given, offering `roles` and then "Another role…", with `problem` shown at
// the role field; none when the form widget refuses it.
std::optional<chat::ChatWidget> draw_context_role_form(
    platform::Env& env, std::string_view source_id, const std::optional<std::string>& source_name,
    const std::vector<context_data::ContextRoleOffer>& roles,
    const std::optional<std::string>& problem);

}  // namespace norva::document_tools
