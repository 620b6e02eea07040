// The Tool interface that every chat tool implements, the forms of a tool's output, and the
// ToolRegistry that holds the tools of a turn and decides which agent may see and call which.
//
// Tools are shared, immutable objects (std::shared_ptr<const Tool>). The registry and the turn loop
// share one instance through extra handles rather than copies, and a tool must accept calls from
// any thread, several at once. A tool's call blocks its thread; it watches the stop token it is
// given (the turn's cancellation) in its waits and returns promptly once it is requested.
//
// The registry is built on one thread before a turn and is only read afterwards, without a lock.
// No registry operation fails: `insert` records problems of a tool's quick-tool forms as the
// tool's chip error and still registers the tool.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

struct ChatContext;

// What a tool offers the model: its unique name, its description and the JSON schema of its input
// (the registry reads only the schema's "properties").
using ToolDefinition = inference::InferenceToolDefinition;

// One credential a tool needs: the key of a connected-system secret, and/or the environment
// variable that may supply it.
struct CredentialKey {
  std::optional<std::string> key;
  std::optional<std::string> env;
  auto operator<=>(const CredentialKey&) const = default;
};
using CredentialSet = std::vector<CredentialKey>;

// What a tool requires to be available: nothing declared; meant only for the listed agents (and,
// when credential sets are given, one whole set available); or one whole credential set.
struct NoRequirement {};
struct AgentsRequirement {
  std::vector<std::string> agents;
  std::vector<CredentialSet> credentials;
};
struct CredentialsRequirement {
  std::vector<CredentialSet> sets;
};
using ToolRequirement = std::variant<NoRequirement, AgentsRequirement, CredentialsRequirement>;
// The credential sets a requirement names (an agents requirement's or a credentials one's); none
// for NoRequirement.
const std::vector<CredentialSet>* credential_sets(const ToolRequirement& requirement);

// How a tool presents itself to users.
struct ToolShowcase {
  std::string icon;
  std::string accent;
  std::string title;
  std::string description;
  std::string prompt;
};

// A successful call's result comes in three shapes: bare text, text plus content blocks, or text
// plus content blocks together with an optional widget and an optional second text. When the
// repeated-call check looks at results, bare text is taken to mean the call failed.
struct ToolOutput {
  enum class Form : uint8_t { Text, Blocks, Rich };
  Form form = Form::Text;
  std::string text;
  std::vector<inference::InferenceContentBlock> blocks;
  std::optional<ChatWidget> widget;
  std::optional<std::string> further_text;

  static ToolOutput plain(std::string text);
  static ToolOutput with_blocks(std::string text,
                                std::vector<inference::InferenceContentBlock> blocks);
  static ToolOutput rich(std::string text, std::vector<inference::InferenceContentBlock> blocks,
                         std::optional<ChatWidget> widget,
                         std::optional<std::string> further_text = std::nullopt);
  bool has_blocks() const noexcept { return form != Form::Text; }
};

class Tool {
 public:
  virtual ~Tool() = default;

  // Constant data of the tool; the same every time. Default: no requirement.
  virtual const ToolRequirement& requirements() const;
  // Quick-tool forms, each a form-schema text. Default: none.
  virtual std::vector<std::string> forms() const;
  // Which of the desktop application's settings panels goes with this tool. Default: none.
  virtual std::optional<std::string> settings_panel() const;
  // Input keys whose values are sensitive (dotted keys name nested members). Default: the keys of
  // the sensitive fields of the tool's own forms, sorted, without repeats.
  virtual std::vector<std::string> sensitive_inputs() const;
  virtual ToolDefinition definition() const = 0;
  // Runs the tool on the model's input. Throws on failure; the loop hands the model "Error: "
  // and the error's full message.
  virtual ToolOutput call(json::Value arguments, const ChatContext& context,
                          std::stop_token stop) const = 0;
  virtual std::optional<ToolShowcase> showcase() const;
  // Usable only in a typed chat turn. Default: false.
  virtual bool typed_chat_only() const;
  // Takes part in the repeated-call check. Default: false.
  virtual bool repeat_checked() const;
  // Called with `{}` at the start of every turn, its output joined to the user message. Default:
  // false.
  virtual bool turn_start() const;
};

using ToolHandle = std::shared_ptr<const Tool>;

// The tool's own sensitive inputs in their order, followed by the sensitive keys of each of its
// forms that are not in the list yet.
std::vector<std::string> tool_sensitive_inputs(const Tool& tool);

// What a sensitive value is shown and stored as, whatever its JSON type: four bullets.
inline constexpr std::string_view kSensitiveMask = "\u2022\u2022\u2022\u2022";

// A copy of `input` whose values under the sensitive keys are replaced by kSensitiveMask. A key
// that names a member of the input whole (dots and all) masks that member; otherwise a dotted key
// ("applicant.ssn") walks into nested objects, and into every element of an array met on the
// way. Keys that reach nothing are ignored; an input that is not an object is copied unchanged.
json::Value mask_sensitive_input(const json::Value& input,
                                 const std::vector<std::string>& sensitive_keys);

// One field of a quick-tool chip.
struct ChipInput {
  std::string key;
  std::string label;
  std::string type;
  std::optional<std::string> hint;
  std::vector<std::string> choices;  // choice values; labels are not shown
  bool required = false;
  bool sensitive = false;
  bool operator==(const ChipInput&) const = default;
};

// One valid quick-tool form of a tool.
struct QuickToolChip {
  std::string label;
  std::string icon;
  std::vector<ChipInput> inputs;
  std::vector<FormGroup> groups;
  std::map<std::string, json::Value, std::less<>> fixed_input;
  std::optional<std::string> settings_panel;
};

// A quick-tool button of an agent (a plugin's, or one that an accepted proposal added): the tool
// and the label of the form it opens, its icon, the form fields it shows switched on and those it
// offers switched off (both empty: the form's fields as declared), the inputs it fixes, and
// whether it starts switched on.
struct QuickToolArrangement {
  std::string tool;
  std::string label;
  std::string icon;  // may be empty
  std::vector<std::string> on_fields;
  std::vector<std::string> off_fields;
  std::map<std::string, json::Value, std::less<>> fixed_input;
  bool default_on = false;
};

class ToolRegistry {
 public:
  using NameSet = std::set<std::string, std::less<>>;
  template <class V>
  using Map = std::map<std::string, V, std::less<>>;

  // An empty registry, open by default. Quick-tool forms are read with `form_reader`; without
  // one, a tool with forms gets a chip error instead of chips.
  explicit ToolRegistry(FormSchemaReader form_reader = {});

  // Registers the tool under its definition's name, replacing a tool of that name (which keeps
  // its place in `order`), and turns its forms into chips or a chip error.
  void insert(ToolHandle tool);
  void add_toolset_agent(std::string_view agent);
  void add_profile_tool(std::string_view agent, std::string_view tool);
  void grant_agent_tool(std::string_view agent, std::string_view tool);
  void add_core_tools(std::string_view agent, const std::vector<std::string_view>& tools);
  void add_profile_tools(std::string_view agent, const std::vector<std::string_view>& tools);

  bool in_toolset(std::string_view agent, std::string_view tool) const;
  bool tool_available(std::string_view agent, std::string_view name, const Tool& tool) const;
  ToolHandle lookup_available_tool(std::string_view agent, std::string_view name) const;
  // The tools, in registration order, that declare credential sets of which none is whole in
  // the available credentials (no agent is offered them), and one of whose entries `among`
  // accepts (every entry when it is empty).
  std::vector<std::string> tools_missing_credentials(
      const std::function<bool(const CredentialKey&)>& among = {}) const;
  // The agent's tools in registration order.
  std::vector<ToolHandle> tools_by_name(std::string_view agent) const;
  // Their definitions, leaving out typed-chat-only tools unless the turn is typed.
  std::vector<ToolDefinition> tool_definitions(std::string_view agent, bool typed_chat) const;
  // The same of an agent's tools already looked up (tools_by_name's answer).
  static std::vector<ToolDefinition> definitions_of(const std::vector<ToolHandle>& available,
                                                    bool typed_chat);
  ToolHandle resolve_tool(std::string_view agent, std::string_view name, bool typed_chat) const;

  // Tool names in first-registration order.
  std::vector<std::string> order;
  Map<ToolHandle> tools;
  Map<std::vector<QuickToolChip>> chips;
  Map<std::string> chip_errors;
  Map<NameSet> allowed_tools;    // agent → tools with a requirement it may use
  Map<NameSet> external_grants;  // tool → agents, ahead of every other rule
  Map<NameSet> grants;           // tool → agents granted explicitly
  Map<NameSet> toolsets;         // tool → toolset agents whose toolset holds it
  Map<NameSet> denied_tools;     // agent → tools without a requirement it may not use
  Map<NameSet> core_tools;       // agent → tools whose chips it shows
  Map<std::vector<QuickToolArrangement>> arrangements;
  NameSet toolset_agents;
  NameSet credential_barred_agents;
  std::set<CredentialKey> available_credentials;
  bool open_by_default = true;

 private:
  std::vector<QuickToolChip> build_chips(const Tool& tool, const std::string& name) const;

  FormSchemaReader form_reader_;
};

}  // namespace norva::chat
