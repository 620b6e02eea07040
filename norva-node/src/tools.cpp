// The tool tables of the addon, one line each. A tool that no table lists is not built into this
// program: the registry builders leave it out.
#include "norva-node/src/tools.hpp"

#include <array>
#include <mutex>

#include "norva-banking-tools/src/tools.hpp"
#include "norva-chat-service/src/record_cards.hpp"
#include "norva-chat/src/tool_table.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-document-tools/src/tools.hpp"
#include "norva-loan-application/src/tools/tools.hpp"
#include "norva-loan-tools/src/payment_card.hpp"
#include "norva-loan-tools/src/tools.hpp"
#include "norva-los-tools/src/tools.hpp"
#include "norva-notebook-tools/src/session_artifacts.hpp"
#include "norva-notebook-tools/src/tools.hpp"
#include "norva-recipe-tools/src/load_skill.hpp"
#include "norva-recipe-tools/src/run_recipe.hpp"
#include "norva-recipe-tools/src/set_theme.hpp"
#include "norva-recipe-tools/src/tools.hpp"

namespace norva::node {

chat::ToolMaker addon_tool_maker() {
  // Static, so the tables are gathered once, on the first call, and the array stays at one address
  // until the process ends. A new tool component needs an entry here and the array size raised to
  // match.
  static const std::array<chat::ToolList, 8> kTables = {
      closing_tools::closing_tools(),   document_tools::document_tools(),
      banking_tools::banking_tools(),   loan_application::loan_application_tools(),
      loan_tools::loan_tools(),         los_tools::los_tools(),
      notebook_tools::notebook_tools(), recipe_tools::recipe_tools(),
  };
  return chat::table_tool_maker(kTables);
}

void install_addon_tool_hooks() {
  // Concurrent callers wait until the first one has finished, so none returns before the hooks are
  // in place. If the lambda throws, the flag stays unset and the next call runs every step again.
  static std::once_flag once;
  std::call_once(once, [] {
    chat_service::set_order_card_renderer(
        [](const closing_tools::OrderRecord& order) -> std::optional<chat::ChatWidget> {
          return closing_tools::render_order_card(order);
        });
    closing_tools::register_order_form_keys();
    // The chat service and the loan tools each have their own type for a chosen payment option, so
    // the amount, APR and term are carried across field by field. With nothing chosen, `choice`
    // stays empty and the card is made from `content` with no choice.
    chat_service::set_payment_quote_card_renderer([](std::string_view content,
                                                     const std::optional<
                                                         chat_service::ChosenPaymentOption>&
                                                         chosen) {
      std::optional<loan_tools::PaymentQuoteChoice> choice;
      if (chosen)
        choice = loan_tools::PaymentQuoteChoice{chosen->amount, chosen->apr, chosen->term_months};
      return loan_tools::payment_card_from_json(content, choice);
    });
    // The hook is also given the chosen payment option, but this card is made from `content`
    // alone, so the parameter is left unnamed.
    chat_service::set_loan_mod_request_card_renderer(
        [](std::string_view content, const std::optional<chat_service::ChosenPaymentOption>&) {
          return banking_tools::loan_mod_request_card(content);
        });
    banking_tools::register_loan_mod_forms();
  });
}

// One line per tool that a turn builds around its hooks (recall_memory, set_theme, load_skill,
// run_recipe).
chat_service::TurnToolMakers addon_turn_tool_makers() {
  chat_service::TurnToolMakers makers;
  makers.recall_memory = notebook_tools::make_recall_memory;
  makers.set_theme = recipe_tools::make_set_theme;
  // This maker needs a lambda, while the others are assigned directly, because make_load_skill
  // takes the plugin's manifest key and file rather than its handle. The handle is dereferenced
  // without a test, so it must refer to a plugin. The hook is taken by value and moved on.
  makers.load_skill = [](const chat_service::PluginHandle& plugin,
                         chat::SharedSkillLoadedHook hook) {
    return recipe_tools::make_load_skill(plugin->manifest.key, plugin->file, std::move(hook));
  };
  makers.run_recipe = recipe_tools::make_run_recipe;
  return makers;
}

}  // namespace norva::node
