// 60 s of a spoken sentence (espeak-ng and sox, made into a private temporary folder when the
// benchmark starts) in 20 ms chunks through a call's session loop, noise filter off, to a
// loopback fake of the realtime service: the chunks go through the lane as voice.appendAudio
// queues them (the sender, on the loop's thread, keeping at most 49 waiting), and the loop turns
// each into an "input_audio_buffer.append" event. Beside it, in the same run, a bare Beast client
// sends the same events, built in advance, to the same fake. Each pass opens, sends everything and
// closes; it ends when the fake has seen the connection close. The loop should stay within 1.5x of
// the bare client; the "min" rows are the best of the repetitions.
//
//   taskset -c 2 ./build/norva-voice/norva_voice_bench
//       --benchmark_filter='^BM_(BareBeastClientAppends|CallLoop)'
//       --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

#include "norva-catalog-store/src/db.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-voice/src/call_options.hpp"
#include "norva-voice/src/session/session.hpp"
#include "norva-voice/testing/fake_socket_server.hpp"
#include "norva-voice/testing/speech.hpp"

namespace {

namespace asio = boost::asio;
namespace voice = norva::voice;

constexpr size_t kChunkBytes = 960;  // 20 ms at 24 kHz
constexpr size_t kSeconds = 60;

std::vector<uint8_t> make_audio() {
  norva::testing::TempDir dir;
  const std::vector<uint8_t> speech = voice::testing::spoken_pcm(
      "The member asked about the payoff amount on the auto loan.", dir.path());
  std::vector<uint8_t> pcm;
  const size_t total = kSeconds * voice::testing::kPcmRate * 2;
  while (pcm.size() < total) {
    pcm.insert(
        pcm.end(), speech.begin(),
        speech.begin() + static_cast<std::ptrdiff_t>(std::min(speech.size(), total - pcm.size())));
  }
  return pcm;
}

const std::vector<uint8_t>& audio() {
  static const auto* a = new std::vector<uint8_t>(make_audio());
  return *a;
}

size_t chunk_count() { return (audio().size() + kChunkBytes - 1) / kChunkBytes; }

std::span<const uint8_t> chunk(size_t i) {
  const size_t at = i * kChunkBytes;
  return {audio().data() + at, std::min(kChunkBytes, audio().size() - at)};
}

// The fake, and a kit whose xAI entry points at it.
struct World {
  World() {
    voice::testing::FakeServerOptions o;
    o.greeting = {voice::testing::FakeFrame::text(R"({"type":"session.created"})")};
    fake = std::make_unique<voice::testing::FakeSocketServer>(o);
    norva::sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "config").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_notebook_index = true;
    options.disable_context_store = true;
    norva::sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = norva::sdk::open_norva_kit(options, hooks);
    kit->runtime_state().upsert_runtime_state_value("xai_api_key", "xai-bench-key", "t");
    kit->catalog().file().with_connection([&](norva::sqlite::Connection& db) {
      db.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES "
          "('inference_policy', ?1, 't', 'hq')",
          R"({"providers":{"xai":{"baseURL":")" + fake->base_url() + "\"}}}");
    });
  }
  // Waits for the fake to see one more connection end.
  void await_end() {
    ++ended;
    if (!fake->wait_ended(ended)) throw std::runtime_error("the fake never saw the end");
  }

  norva::testing::TempDir dir;
  std::unique_ptr<voice::testing::FakeSocketServer> fake;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  size_t ended = 0;
};

World& world() {
  static auto* w = new World();
  return *w;
}

// The application's side, on the loop's own thread: every chunk, keeping at most 49 waiting
// (handing the thread to the loop while that many wait), then the stop once the loop has taken
// them all.
asio::awaitable<void> feed(voice::LaneInlet inlet, size_t chunks) {
  const auto executor = co_await asio::this_coro::executor;
  for (size_t i = 0; i < chunks; ++i) {
    while (inlet.pending_audio() >= voice::kMaxPendingAudio - 1) {
      co_await asio::post(executor, asio::use_awaitable);
    }
    const std::span<const uint8_t> c = chunk(i);
    inlet.send(voice::command::Audio{std::vector<uint8_t>(c.begin(), c.end())});
  }
  while (inlet.pending_audio() > 0) co_await asio::post(executor, asio::use_awaitable);
  inlet.send(voice::command::Stop{});
}

// A call's loop over `chunks` chunks of the audio.
void run_call_loop(benchmark::State& state, size_t chunks) {
  World& w = world();
  (void)audio();
  auto options = std::make_shared<voice::VoiceCallOptions>();
  options->kit = w.kit;
  options->log = false;
  options->noise_filter = false;
  for (auto _ : state) {
    voice::LanePair lane = voice::LanePair::make();
    voice::LaneInlet inlet = lane.inlet;
    lane.inlet = voice::LaneInlet();
    voice::VoiceSessionSpec spec;
    spec.options = options;
    spec.session_id = "bench";
    spec.agent_key = "bench";
    spec.resolved_agent_key = "bench";
    spec.model = "grok-voice-latest";
    spec.instructions = "Listen.";
    spec.settings.voice = "carina";
    spec.events = [](voice::VoiceEvent) {};
    spec.inbox.emplace(std::move(lane.inbox));
    asio::io_context io(1);
    std::exception_ptr failure;
    asio::co_spawn(io, voice::run_voice_session(std::move(spec)),
                   [&](std::exception_ptr e, voice::VoiceSessionOutcome) { failure = e; });
    asio::co_spawn(io, feed(inlet, chunks), asio::detached);
    io.run();
    if (failure) std::rethrow_exception(failure);
    w.await_end();
  }
}

void BM_CallLoopAppends(benchmark::State& state) {
  run_call_loop(state, chunk_count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * audio().size()));
}

// What opening and closing a session costs without audio, to tell it from the per-chunk cost.
void BM_CallLoopWithoutAudio(benchmark::State& state) { run_call_loop(state, 0); }

// The peer: the same events, built in advance, through a bare Beast client.
void BM_BareBeastClientAppends(benchmark::State& state) {
  World& w = world();
  std::vector<std::string> events;
  for (size_t i = 0; i < chunk_count(); ++i) {
    const std::span<const uint8_t> c = chunk(i);
    events.push_back(norva::json::to_string(norva::json::Value(norva::json::Value::Object{
        {"type", norva::json::Value("input_audio_buffer.append")},
        {"audio", norva::json::Value(
                      norva::crypto::base64_encode(std::vector<uint8_t>(c.begin(), c.end())))}})));
  }
  for (auto _ : state) {
    asio::io_context io(1);
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws(io);
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), w.fake->port());
    boost::beast::get_lowest_layer(ws).connect(at);
    ws.set_option(boost::beast::websocket::stream_base::decorator(
        [](boost::beast::websocket::request_type& r) {
          r.set(boost::beast::http::field::authorization, "Bearer xai-bench-key");
        }));
    ws.handshake("127.0.0.1", "/v1/realtime?model=grok-voice-latest");
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"type":"session.update","session":{}})")));
    for (const std::string& e : events) ws.write(asio::buffer(e));
    ws.close(boost::beast::websocket::close_code::normal);
    w.await_end();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * audio().size()));
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_BareBeastClientAppends)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);
BENCHMARK(BM_CallLoopAppends)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);
BENCHMARK(BM_CallLoopWithoutAudio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);

}  // namespace
