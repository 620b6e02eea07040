// sync1_search_applications repeated in a chat that holds 1,000 earlier "loan-search" cards: the
// card of this search is the oldest, so its save walks every card to the match (reading each
// card's references) and then finds it unchanged. Sync1 answers at once from memory (a
// connector host without HTTP). Beside it, in the same run, the same reads made with bare SQLite
// prepared statements on the chat's notebook file: the listing of the kind, then the references
// and the content of each card.
//
//   taskset -c 3 ./build/norva-los-tools/norva_los_tools_bench
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-los-tools/src/sync1_search_applications.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

// With the card of the first search, the chat holds 1,001 cards of the kind, which is what the
// bare listing walks too.
constexpr int kEarlierCards = 1000;

// The Sync1 settings and answers from memory: the sign-in and one search answer.
class MemorySync1 final : public connectors::ConnectorHost {
 public:
  // Any key but these three reads as not set.
  std::optional<std::string> host_connected_value(std::string_view key, std::stop_token) override {
    if (key == "sync1_base_url") return "https://bench.example.org";
    if (key == "sync1_username") return "ann";
    if (key == "sync1_password") return "pw";
    return std::nullopt;
  }
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token) override {
    // The sign-in is told apart by the end of its address; a request to any other address gets the
    // search answer below.
    if (request.url.ends_with("/api/login")) {
      return {R"({"access_token":"tok","expires_in":3600})", 200};
    }
    // The two results must stay in step with the "Found 2 applications." that Chat::search()
    // expects. The second has no last name and no status.
    return {R"({"results":[{"applicationId":1042,"applicantFirstName":"Ada",)"
            R"("applicantLastName":"Lovelace","status":"Approved"},{"applicationId":7,)"
            R"("applicantFirstName":"Byron"}],"totalResults":2})",
            200};
  }
  connectors::HttpReply host_connector_http_bytes(const connectors::ConnectorHttpBytesRequest&,
                                                  std::stop_token) override {
    // Calls that this search has no need of throw, so an unexpected one ends the run instead of
    // being timed.
    throw std::runtime_error("not used");
  }
  connectors::ProviderSet host_granted_providers(std::stop_token) override { return {}; }
  std::optional<connectors::ConnectorArtifact> host_get_artifact(std::string_view, std::string_view,
                                                                 std::stop_token) override {
    return std::nullopt;
  }
  connectors::ImportedFile host_auto_process(std::string_view, connectors::ConnectorFile,
                                             std::stop_token) override {
    throw std::runtime_error("not used");
  }
  platform::Env& host_env() const override { return env_; }
  const platform::Environment& host_environment() const override { return environment_; }
  connectors::HttpReply host_fetch_url(std::string_view, std::stop_token) override {
    throw std::runtime_error("not used");
  }

 private:
  // Mutable because host_env() is const but hands out a reference that can be changed.
  mutable platform::ManualEnv env_;
  platform::MapEnvironment environment_;
};

// The members are initialised in the order they are declared, and each builds on earlier ones: the
// kit opens in the directory, the notebook is created in the kit, and the host is made from the
// kit. Moving them would use a member before it exists.
struct Chat {
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = notebooks::testing::open_index_only_kit(dir.path());
  std::string id = notebooks::NotebooksService(*kit).create("Chat", std::nullopt).id;
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext context;
  chat::ToolHandle tool = los_tools::make_sync1_search_applications(chat::ToolVariant::Standard);
  std::string file;

  Chat() {
    // Must come before the first search, which reads its settings and answers through this host.
    host->provide<connectors::ConnectorHost>(std::make_shared<MemorySync1>());
    context.notebook_id = id;
    context.host = host.get();
    context.turn = 1;
    search();  // the card of this search, the oldest
    for (int i = 0; i < kEarlierCards; ++i) {
      const std::string card = fmt::format("<html>earlier search {}</html>", i);
      // Content and references change with i, so no earlier card equals another or the card of the
      // search being timed.
      context.save_artifact({"loan-search",
                             "text/html",
                             chat::Bytes(card.begin(), card.end()),
                             {{"count", "1"},
                              {"total", "1"},
                              {"pinProvider", "sync1"},
                              {"pinSearchLabel", fmt::format("Name{}", i)},
                              {"pinAppId", std::to_string(i)},
                              {"pinAppLabel", fmt::format("Name{}", i)}}});
    }
    // The notebook's path is found by its extension, for the bare reads to open. If there were
    // several such files, the last one visited would be kept.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.path().extension() == ".norvanb") file = entry.path().string();
    }
  }

  void search() const {
    const chat::ToolOutput out =
        tool->call(json::parse(R"({"last_name":"Lovelace"})"), context, {});
    // Checks that the text starts with the expected count. Without it, a failed search would be
    // timed as if it had worked.
    if (out.text.rfind("Found 2 applications.", 0) != 0) throw std::runtime_error(out.text);
  }
};

// Built on the first call and shared by both benchmarks, so they read the same cards. It is never
// deleted.
Chat& chat_of_bench() {
  static Chat* const made = new Chat;
  return *made;
}

void BM_SearchWithEarlierCards(benchmark::State& state) {
  // Fetched before the loop, so building the chat and saving its cards stay out of the measured
  // time.
  const Chat& chat = chat_of_bench();
  // Each search finds its card unchanged and adds none, so the number of cards stays the same
  // however many iterations run.
  for (auto _ : state) chat.search();
}
BENCHMARK(BM_SearchWithEarlierCards)->Unit(benchmark::kMillisecond);

void BM_BareReadsOfTheCards(benchmark::State& state) {
  const Chat& chat = chat_of_bench();
  for (auto _ : state) {
    // Opening the connection and preparing the three statements happen inside the loop and count
    // towards the time.
    sqlite::Connection db = sqlite::Connection::open(chat.file);
    sqlite::Statement listing = db.prepare(
        "SELECT id FROM artifacts WHERE notebook_id = ?1 AND type = 'loan-search' "
        "ORDER BY created_at");
    sqlite::Statement refs = db.prepare(
        "SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = ?1 ORDER BY id");
    sqlite::Statement content =
        db.prepare("SELECT CAST(content AS BLOB) FROM artifact_store WHERE artifact_id = ?1");
    listing.bind_all(chat.id);
    size_t bytes = 0;
    while (listing.step()) {
      const std::string id = listing.text(0);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so both
      // inner statements are reset before the next card's id is bound.
      refs.reset();
      refs.bind_all(id);
      while (refs.step()) bytes += refs.text_view(1).size();
      content.reset();
      content.bind_all(id);
      // One row at most is read for the content, while the references above are read to their end.
      if (content.step()) bytes += content.blob(0).size();
    }
    // The sum gives the reads a result that is used, so the compiler cannot drop the work.
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BareReadsOfTheCards)->Unit(benchmark::kMillisecond);

}  // namespace
