// Agent steps and batches of the kit's host object.
#include "norva-chat-host/src/agent_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-inference-service/src/kit_errors.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_host {

using chat::AgentStepRequest;
using chat::AgentStepResult;
using chat::HostError;
using inference::InferenceContentBlock;
using inference::InferenceMessage;
using inference::InferenceRole;

namespace {

constexpr std::string_view kLogTarget = "norva_chat_host";
constexpr std::array<std::string_view, 5> kInlineMediaTypes = {
    "image/png", "image/gif", "image/jpeg", "image/webp", "application/pdf"};
constexpr std::string_view kNoDocuments =
    "No documents are pre-loaded for this step; work from the instruction alone.";
constexpr uint64_t kStepRoundOutputTokens = 24'576;
constexpr int64_t kWarmOutputTokens = 16;

// What a batch tells each step about the provider's prompt cache.
enum class BatchMode : uint8_t {
  Warmed,      // the shared warm-up succeeded: the step makes none of its own
  WarmFailed,  // it failed: the step warms the cache itself
  Single,      // no shared warm-up was made
};

// The meter of one step's host: consents and records through the host's meter (when it has one)
// and notes the provider of the last call that answered.
class StepMeter final : public inference::UsageMeter {
 public:
  explicit StepMeter(std::shared_ptr<inference::UsageMeter> inner) : inner_(std::move(inner)) {}

  std::string debug_text() const override {
    return inner_ ? inner_->debug_text() : std::string("StepMeter");
  }
  void after_call(const inference::InferenceCallRecord& record) override {
    if (!record.error) answered_.store(static_cast<int>(record.provider));
    if (inner_) inner_->after_call(record);
  }
  std::optional<inference::SpendCeilingExceeded> before_call() override {
    return inner_ ? inner_->before_call() : std::nullopt;
  }
  std::optional<inference::InferenceProviderId> answered() const {
    const int id = answered_.load();
    if (id < 0) return std::nullopt;
    return static_cast<inference::InferenceProviderId>(id);
  }

 private:
  std::shared_ptr<inference::UsageMeter> inner_;
  std::atomic<int> answered_{-1};
};

// The kit's step tools: the maker of its chat tools and the registry built from it on first use
// (dropped when the maker changes). The registry is shared read-only by the steps that run it.
struct StepTools {
  Mutex mutex;
  chat::ToolMaker make GUARDED_BY(mutex);
  std::shared_ptr<const chat::ToolRegistry> built GUARDED_BY(mutex);
};

// The standard agent registry of the kit's chat tools (none before a maker is set).
std::shared_ptr<const chat::ToolRegistry> step_tools(sdk::NorvaKit& kit) {
  StepTools& tools = kit.slot<StepTools>();
  const MutexLock lock(tools.mutex);
  if (!tools.built) {
    const chat::ToolMaker none = [](std::string_view, chat::ToolVariant) {
      return chat::ToolHandle();
    };
    tools.built = std::make_shared<const chat::ToolRegistry>(
        chat::agent_tools(tools.make ? tools.make : none));
  }
  return tools.built;
}

uint64_t tool_budget(const AgentStepRequest& request) {
  return request.max_rounds ? *request.max_rounds : chat::kDefaultToolRoundBudget;
}

std::optional<inference::InferenceProviderId> step_provider(const AgentStepRequest& request) {
  if (!request.provider) return std::nullopt;
  try {
    return sdk::parse_inference_provider(*request.provider);
  } catch (const sdk::SdkError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  }
}

uint64_t as_count(int64_t v) noexcept { return v < 0 ? 0 : static_cast<uint64_t>(v); }

uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Runs the tasks at once: on the call pool when the addon's run time is up (the caller runs
// every task no thread has taken yet, so a full pool never stalls the batch), else one thread
// each. Returns when all have ended. The tasks must not throw.
void run_in_parallel(std::vector<std::function<void()>>& tasks) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    size_t done = 0;
    std::vector<std::atomic<bool>> taken;
    explicit Shared(size_t n) : taken(n) {}
  };
  auto shared = std::make_shared<Shared>(tasks.size());
  auto run = [shared, &tasks](size_t i) {
    if (shared->taken[i].exchange(true)) return;
    tasks[i]();
    std::lock_guard lock(shared->mutex);
    ++shared->done;
    shared->done_cv.notify_all();
  };

  std::vector<std::thread> threads;
  const std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  for (size_t i = 1; i < tasks.size(); ++i) {
    if (runtime && runtime->post_call([run, i] { run(i); })) continue;
    threads.emplace_back(run, i);
  }
  for (size_t i = 0; i < tasks.size(); ++i) run(i);
  {
    std::unique_lock lock(shared->mutex);
    shared->done_cv.wait(lock, [&] { return shared->done == tasks.size(); });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

void set_step_tool_maker(sdk::NorvaKit& kit, chat::ToolMaker make) {
  StepTools& tools = kit.slot<StepTools>();
  const MutexLock lock(tools.mutex);
  tools.make = std::move(make);
  tools.built.reset();
}

std::vector<InferenceMessage> inline_step_documents(notebooks::DocumentHost& host,
                                                    std::string_view notebook_id,
                                                    const std::vector<std::string>& documents,
                                                    std::stop_token stop) {
  std::vector<InferenceMessage> messages;
  if (documents.empty()) {
    messages.emplace_back().content = std::string(kNoDocuments);  // from the user
    return messages;
  }
  uint64_t remaining = kStepInlineBudget;
  for (const std::string& id : documents) {
    std::optional<notebooks::DocumentInfo> info = host.host_document_info(notebook_id, id, stop);
    if (!info) throw HostError(fmt::format("agent step: document {} has no file to inline", id));
    if (std::find(kInlineMediaTypes.begin(), kInlineMediaTypes.end(), info->media_type) ==
        kInlineMediaTypes.end()) {
      throw HostError(fmt::format("agent step: {} is {} and cannot be sent as pixels", info->name,
                                  info->media_type));
    }
    if (info->data.size() > remaining) {
      throw HostError(fmt::format("agent step: {} does not fit the {}MB inline budget", info->name,
                                  kStepInlineBudget / 1'000'000));
    }
    remaining -= info->data.size();
    std::vector<InferenceContentBlock> blocks;
    blocks.emplace_back(inference::TextBlock{fmt::format("Document: {}", info->name)});
    blocks.emplace_back(inference::DocumentBlock{
        inference::InferenceDocumentSource{inference::Base64Tag::Base64, info->media_type,
                                           std::move(info->data)},
        info->name});
    messages.push_back(InferenceMessage{InferenceRole::User, std::move(blocks)});
  }
  return messages;
}

bool capture_step_prose(chat::ChatHost& host, std::string_view notebook_id,
                        std::string_view agent_key, const std::string& prose,
                        const platform::Environment& environment, std::stop_token stop) {
  if (!environment.get(kCaptureProseVariable)) return false;
  chat::NewArtifact artifact{"agent-prose", "text/markdown",
                             chat::Bytes(prose.begin(), prose.end()),
                             chat::ArtifactRefs{
                                 {"name", fmt::format("Prose before final ({})", agent_key)},
                                 {"display", "hidden"},
                             }};
  host.host_create_artifact(notebook_id, artifact, std::move(stop));
  return true;
}

namespace {

// One step on `host` (the caller's host object, shared). The scope has been checked.
AgentStepResult run_step(const KitChatHost& host, AgentStepRequest request, BatchMode mode,
                         std::stop_token stop) {
  auto meter = std::make_shared<StepMeter>(host.usage_meter());
  auto step_host = std::make_shared<KitChatHost>(host.kit(), meter, host.host_notebook_scope());
  chat::ChatContext context;
  context.notebook_id = request.notebook_id;
  context.agent_key = request.agent_key;
  context.shared_host = step_host;
  context.host = step_host.get();

  const std::shared_ptr<const chat::ToolRegistry> tools = step_tools(*host.kit());
  chat::ChatLoop loop = chat::new_chat_loop(*tools, host.kit()->env());
  loop.tool_round_budget = tool_budget(request);
  loop.step_mode = true;
  loop.warn = [](std::string_view message) { sdk::log_warn(kLogTarget, "{}", message); };
  std::stop_callback cancel_on_stop(stop, [cancel = loop.cancel] { cancel->cancel(); });

  chat::ChatTurnInput input;
  input.system_prompt = std::move(request.system_prompt);
  input.model = request.model ? *request.model : std::string(kDefaultStepModel);
  input.provider = step_provider(request);
  input.user_message = std::move(request.instruction);
  input.history = inline_step_documents(step_host->service<notebooks::DocumentHost>(),
                                        request.notebook_id, request.documents, stop);
  input.response_schema = request.schema;
  input.max_tokens = kStepRoundOutputTokens;
  input.schema_via_tool = request.submit_tool;
  input.skip_cache_warm = mode == BatchMode::Warmed;
  input.cache_warm = mode == BatchMode::WarmFailed;

  chat::ChatLoopOutcome outcome;
  chat::TimedText thinking;
  try {
    outcome = chat::run_chat_loop(
        loop, context, std::move(input), [](chat::ChatEvent) {}, thinking);
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    throw HostError(fmt::format("agent step turn failed: {}", e.what()),
                    chat::HostErrorKind::Failed, std::current_exception());
  }
  if (outcome.cancelled) throw inference::InferenceCancelled();
  if (outcome.error) throw HostError(fmt::format("agent step turn failed: {}", *outcome.error));

  if (outcome.prose) {
    capture_step_prose(*step_host, request.notebook_id, request.agent_key, *outcome.prose,
                       platform::process_environment(), stop);
  }

  AgentStepResult result;
  if (request.schema) {
    if (outcome.value) {
      result.output = std::move(outcome.value);
    } else {
      try {
        result.output = json::parse(outcome.reply);
      } catch (const json::Error& e) {
        throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
      }
    }
  }
  const std::optional<inference::InferenceProviderId> answered = meter->answered();
  const std::optional<inference::InferenceProviderId> asked = step_provider(request);
  result.provider = std::string(inference::provider_name(
      answered ? *answered : asked.value_or(inference::InferenceProviderId::Anthropic)));
  result.text = std::move(outcome.reply);
  result.model = std::move(outcome.model);
  result.usage = chat::AgentStepUsage{
      as_count(outcome.usage.input_tokens), as_count(outcome.usage.output_tokens),
      as_count(outcome.usage.cache_read_tokens), as_count(outcome.usage.cache_create_tokens)};
  return result;
}

// The shared warm-up of a batch, built from its first request: its usage, or none when it failed
// (the warning says why).
std::optional<inference::InferenceUsage> warm_batch_cache(KitChatHost& host,
                                                          const AgentStepRequest& first,
                                                          std::stop_token stop) {
  try {
    inference::CompleteRequest warm;
    warm.messages = chat::coalesce_messages(inline_step_documents(
        host.service<notebooks::DocumentHost>(), first.notebook_id, first.documents, stop));
    if (tool_budget(first) > 0) {
      std::vector<chat::ToolDefinition> tools =
          step_tools(*host.kit())->tool_definitions(first.agent_key, false);
      if (first.submit_tool && first.schema) {
        tools.push_back(chat::structured_final_prompt(*first.schema));
      }
      if (!tools.empty()) warm.tools = std::move(tools);
    }
    warm.model = first.model ? *first.model : std::string(kDefaultStepModel);
    warm.system = first.system_prompt;
    warm.provider = step_provider(first);
    warm.thinking = chat::thinking_for_model(warm.model);
    warm.max_tokens = kWarmOutputTokens;
    warm.log_label = fmt::format("agent-loop cache-warm ({})", first.agent_key);
    return host.host_infer(warm, stop).usage;
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "agent batch cache-warm failed: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

AgentStepResult KitChatHost::host_agent_step(AgentStepRequest request, std::stop_token stop) {
  chat::check_notebook_scope(scope_.get(), request.notebook_id);
  return run_step(*this, std::move(request), BatchMode::Single, std::move(stop));
}

std::vector<chat::AgentStepOutcome> KitChatHost::host_agent_batch(
    std::vector<AgentStepRequest> requests, std::stop_token stop) {
  for (const AgentStepRequest& request : requests) {
    chat::check_notebook_scope(scope_.get(), request.notebook_id);
  }
  BatchMode mode = BatchMode::Single;
  std::optional<inference::InferenceUsage> warm_usage;
  if (requests.size() >= 2) {
    warm_usage = warm_batch_cache(*this, requests.front(), stop);
    mode = warm_usage ? BatchMode::Warmed : BatchMode::WarmFailed;
  }

  // One slot per request: its result, its error, or the failure that ends the whole batch.
  using Slot = std::variant<std::monostate, AgentStepResult, HostError, std::exception_ptr>;
  std::vector<Slot> slots(requests.size());
  std::vector<std::function<void()>> tasks;
  tasks.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    tasks.emplace_back([this, &requests, &slots, i, mode, stop] {
      try {
        slots[i] = run_step(*this, std::move(requests[i]), mode, stop);
      } catch (const HostError& e) {
        slots[i] = e;
      } catch (...) {
        slots[i] = std::current_exception();
      }
    });
  }
  run_in_parallel(tasks);

  std::vector<chat::AgentStepOutcome> outcomes;
  outcomes.reserve(slots.size());
  for (Slot& slot : slots) {
    if (auto* failure = std::get_if<std::exception_ptr>(&slot)) {
      try {
        std::rethrow_exception(*failure);
      } catch (const inference::InferenceCancelled&) {
        throw;
      } catch (const std::exception& e) {
        throw HostError(e.what(), chat::HostErrorKind::Failed, *failure);
      } catch (...) {
        throw HostError("agent step ended abnormally");
      }
    }
    if (auto* result = std::get_if<AgentStepResult>(&slot)) {
      outcomes.emplace_back(std::move(*result));
    } else if (auto* error = std::get_if<HostError>(&slot)) {
      outcomes.emplace_back(std::move(*error));
    } else {
      outcomes.emplace_back(HostError("agent loop produced no result"));
    }
  }
  if (warm_usage) {
    for (chat::AgentStepOutcome& outcome : outcomes) {
      auto* result = std::get_if<AgentStepResult>(&outcome);
      if (!result) continue;
      chat::AgentStepUsage& u = result->usage;
      u.input_tokens = saturating_add(u.input_tokens, warm_usage->input_tokens);
      u.output_tokens = saturating_add(u.output_tokens, warm_usage->output_tokens);
      u.cache_read_tokens = saturating_add(u.cache_read_tokens, warm_usage->cache_read_tokens);
      u.cache_create_tokens =
          saturating_add(u.cache_create_tokens, warm_usage->cache_create_tokens);
      break;
    }
  }
  return outcomes;
}

}  // namespace norva::chat_host
