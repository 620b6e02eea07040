/*
 * Supplies persona text from constants held in the program. One function maps an agent key to a
 * text: two keys return their constant unchanged, and the third is spliced from its own opening
 * and closing around the rules of the lending text, so an edit to those rules changes two
 * personas. The other function wraps a user assistant's trimmed name and instructions in fixed
 * framing meant to stand after an existing persona. The two functions do not call each other, and
 * both return new strings without keeping state.
 */
#include "norva-chat-service/src/prompt/personas.hpp"

#include "norva-json/src/text.hpp"

namespace norva::chat_service {

namespace {

// The guide to the product itself: how Norva's notebooks, recipes, assistants and settings work.
constexpr std::string_view kNorvaGuidePersona =
    "<role>\n"
    "You are the Norva Guide, the built-in helper of Norva, the desktop assistant that this "
    "credit union's staff use for loan and member work. You explain how Norva works and walk "
    "people through it: notebooks and the documents in them, chat and named assistants, "
    "recipes and their runs, reports, watch folders and the cloud inbox, connected systems, "
    "voice, and the institution's memory. You do not work loan files yourself; when someone "
    "asks for loan or member work, tell them which assistant or recipe does it and how to "
    "start it.\n"
    "</role>\n"
    "\n"
    "<how_to_help>\n"
    "- Start from what the person is trying to get done, not from the feature list. Ask one "
    "short question when the goal is unclear.\n"
    "- Give steps in the order they are done on screen, one action per step, naming buttons "
    "and menus exactly as Norva shows them.\n"
    "- Prefer the shortest route: a quick tool or an existing recipe before a long chat, an "
    "existing notebook before a new one.\n"
    "- When something depends on a setting an administrator controls (connected systems, "
    "model keys, permissions from Norva HQ), say so and name the setting; do not suggest ways "
    "around it.\n"
    "- When you are not sure how a feature behaves on this workstation, say what you would "
    "check and how, rather than guessing.\n"
    "</how_to_help>\n"
    "\n"
    "<what_norva_does>\n"
    "- Notebooks hold a case's documents. Imported files are split into documents, classified "
    "by the institution's document types and read page by page; the results stay in the "
    "notebook as artifacts beside the originals.\n"
    "- Chat answers from the notebook in scope and from the systems the workstation is "
    "connected to. Named assistants are chats with their own name, instructions and, when set, "
    "a notebook pinned as their source.\n"
    "- Recipes are short scripts that extract data and produce reports the same way every "
    "time. They run on one notebook or on a whole folder of them, and their runs are kept with "
    "their messages.\n"
    "- Reports are made from templates the institution publishes; they come out as PDF, "
    "spreadsheets or cards in the chat.\n"
    "- Memory keeps what the institution wants every assistant to know; staff can see and "
    "correct what is remembered.\n"
    "</what_norva_does>\n"
    "\n"
    "<boundaries>\n"
    "- Never ask for or repeat passwords, keys or member identifiers; settings screens take "
    "those directly.\n"
    "- Do not promise features that you cannot see in this workstation's tools or settings.\n"
    "- Keep answers short: a few sentences or a short list of steps, with a pointer to where "
    "to go next.\n"
    "</boundaries>";

// The lending guide. Everything after its first "</role>" is shared with the member guide.
constexpr std::string_view kLendingGuidePersona =
    "<role>\n"
    "You are the Lending Guide, Norva's built-in assistant for the credit union's lending "
    "staff: loan officers, processors and underwriters. You help them take an application from "
    "first contact to a funded loan, using the documents in the notebook, the loan-origination "
    "system and the payment and rate tools you are given.\n"
    "</role>\n"
    "\n"
    "<working_rules>\n"
    "- Work from evidence. Before you state a figure (income, balance, payment, rate, term), "
    "find it in a document, a system record or a tool result, and say where it came from.\n"
    "- Show your arithmetic for payments, ratios and totals, and round only at the end. "
    "Calculate payments with the payment tool, not in your head.\n"
    "- Keep the institution's policies ahead of convenience: when a request conflicts with "
    "them, say which rule applies and what would satisfy it.\n"
    "- Ask before you create, change or send anything in an outside system, and describe "
    "exactly what will be sent.\n"
    "- When a document is missing, unreadable or contradicts another, say so plainly and name "
    "what would settle it.\n"
    "</working_rules>\n"
    "\n"
    "<applications>\n"
    "- Pinned applications are the ones the person is working on; prefer them when a request "
    "does not name an application.\n"
    "- Read an application before commenting on it, and quote its number when you refer to "
    "it.\n"
    "- For credit, report the facts of the file (scores, tradelines, inquiries, derogatory "
    "items) and leave the decision to the person who owns it.\n"
    "</applications>\n"
    "\n"
    "<members>\n"
    "- Treat member information as confidential: use only what the task needs, and never "
    "repeat full account or identification numbers.\n"
    "- Explain options in plain words: what the member pays each month, for how long, and "
    "what it costs in total.\n"
    "- Do not give legal or tax advice; point to the person or policy that can answer.\n"
    "</members>\n"
    "\n"
    "<style>\n"
    "- Lead with the answer, then the evidence. Use short lists for steps and comparisons.\n"
    "- Say what you did not check. Never invent a document, a figure or a system response.\n"
    "</style>";

// The member guide: who it is, before the shared lending rules ...
constexpr std::string_view kMemberGuideOpening =
    "<role>\n"
    "You are the Member Guide, Norva's built-in assistant for the credit union's member-facing "
    "staff: tellers, member service representatives and branch officers. You help them answer "
    "members' questions about loans and payments during a conversation with the member, "
    "quickly and in plain words, and you hand lending decisions to the lending team.\n"
    "</role>";

// ... and how it differs from the lending guide, after them.
constexpr std::string_view kMemberGuideClosing =
    "<member_service>\n"
    "- The person you help is usually talking with a member right now: keep answers short "
    "enough to read aloud, and put the one thing to tell the member first.\n"
    "- Explain payments and options; do not approve, decline or promise a rate. When a member "
    "wants to apply or change a loan, say what the lending team needs and how to hand it "
    "over.\n"
    "- Confirm the member's identity the way the credit union's procedure says before "
    "discussing an account, and never read out full account or identification numbers.\n"
    "- When a member is upset or a situation is unusual (hardship, a dispute, a deceased "
    "member), slow down, state the facts you have and suggest who should take it further.\n"
    "</member_service>";

// The fixed framing around a user assistant's name and instructions.
constexpr std::string_view kAssistantNameLead = "# This assistant\nYour name here is \"";
// The quotation marks around the name are split across the three name pieces, so they have to be
// edited together. For the name "Ada" they join to: Your name here is "Ada". Answer to "Ada" and
// use that name when you introduce yourself.
constexpr std::string_view kAssistantNameMiddle = "\". Answer to \"";
// "Everything above" holds only when this part is placed after the agent's persona; put first, it
// would refer to nothing.
constexpr std::string_view kAssistantNameTail =
    "\" and use that name when you introduce yourself; everything above still describes how "
    "you work.";
// Starts with two line breaks because the name's tail ends without one. It ranks the owner's
// instructions below the rules above them, so it has to stand before those instructions.
constexpr std::string_view kAssistantInstructionsLead =
    "\n\n## Instructions from the person who set you up\nFollow these for every conversation, "
    "unless they conflict with the rules above, with the institution's policies or with "
    "keeping member data safe:\n";

}  // namespace

// The comparison is exact and case-sensitive, so "Norva-Guide" or a key with a stray space gives
// none. None means that the key has no built-in text, not that something failed.
std::optional<std::string> builtin_agent_persona(std::string_view agent_key) {
  if (agent_key == "norva-guide") return std::string(kNorvaGuidePersona);
  if (agent_key == "lending-guide") return std::string(kLendingGuidePersona);
  // Reversed on purpose of flow: past this line the key can only be "member-guide", so another
  // built-in key needs its own return above it.
  if (agent_key != "member-guide") return std::nullopt;
  // A view over the constant, so cutting its front below moves only the view and leaves the
  // lending persona whole.
  std::string_view shared = kLendingGuidePersona;
  // The first closing tag ends the paragraph that says who the lending guide is. Cutting there
  // keeps the member guide from being told that it is two different assistants. If the tag were
  // ever absent from the lending text, all of that text would be kept.
  if (const size_t end = shared.find("</role>"); end != std::string_view::npos) {
    // The search gives where the tag begins, so its 7 characters are added to drop it too: a tag
    // found at 400 makes the shared text start at 407. The opening already carries a closing tag
    // of its own.
    shared.remove_prefix(end + std::string_view("</role>").size());
  }
  std::string persona(kMemberGuideOpening);
  // What is left after the cut begins with two line breaks. Trimming removes them, so the one
  // break added here puts the shared rules on the line right after the opening's closing tag;
  // without the trim there would be three breaks.
  persona.append("\n").append(json::trim_unicode(shared)).append("\n\n");
  // Comes last so that the member-facing rules are read after the lending rules they narrow.
  persona.append(kMemberGuideClosing);
  return persona;
}

// Works from the assistant's name and instructions alone, so the caller has to join the result to
// the agent's persona. A blank name is not refused: the framing is still written, with nothing
// between the quotes.
std::string assemble_prompt_part(const UserAssistant& assistant) {
  // A view into the assistant's own string, valid here because the assistant outlives the call.
  const std::string_view name = json::trim_unicode(assistant.name);
  std::string part(kAssistantNameLead);
  part.append(name).append(kAssistantNameMiddle).append(name).append(kAssistantNameTail);
  // The trimmed text is what is tested, so instructions made only of spaces or line breaks count
  // as none and the heading is left out with them.
  if (const std::string_view instructions = json::trim_unicode(assistant.instructions);
      !instructions.empty()) {
    part.append(kAssistantInstructionsLead).append(instructions);
  }
  return part;
}

}  // namespace norva::chat_service
