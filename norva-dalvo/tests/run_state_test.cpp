#include "norva-dalvo/src/run_state.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/member.hpp"

namespace norva::dalvo {
namespace {

namespace sl = starlark;

// A member that answers the bound run's notebook id and the line of its call.
sl::Value probe_member(sl::Heap& heap) {
  static const auto spec =
      make_member("norva.run.probe", "For tests.", {}, [](sl::Thread& th, const sl::Arguments&) {
        const std::string text = member_run_state().run.notebook_id + "@" +
                                 std::to_string(member_call_line(th).value_or(0));
        return sl::new_string(sl::heap_of(th), text);
      });
  return sl::new_native(heap, spec);
}

TEST(RunState, EachEvaluationSeesOnlyItsOwnRun) {
  constexpr int kThreads = 2;
  std::barrier bound(kThreads);
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      DalvoRunState state;
      state.run.notebook_id = "nb" + std::to_string(i);
      sl::Module m("recipe.star");
      m.set("probe", probe_member(m.heap()));
      results[i] = with_run_state(state, [&] {
        bound.arrive_and_wait();  // both threads hold a binding from here on
        return m.to_json(
            m.exec("def probe_all():\n"
                   "  return [probe() for _ in range(2000)]\n"
                   "\n"
                   "probes = probe_all()\n"
                   "[probes[0], len([p for p in probes if p != probes[0]])]\n",
                   sl::Dialect::recipe()));
      });
      EXPECT_EQ(bound_run_state(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  // the member's own call is on line 2 of the script
  EXPECT_EQ(results[0], R"(["nb0@2",0])");
  EXPECT_EQ(results[1], R"(["nb1@2",0])");
}

TEST(RunState, AMemberWithNoRunBoundFailsWithAnInternalError) {
  sl::Module m("recipe.star");
  m.set("probe", probe_member(m.heap()));
  try {
    m.exec("probe()", sl::Dialect::recipe());
    ADD_FAILURE() << "ran without a run";
  } catch (const sl::Error& e) {
    EXPECT_EQ(e.kind(), sl::ErrorKind::Native);
    EXPECT_NE(e.alternate().find("internal error: a Dalvo member was called outside a recipe run"),
              std::string::npos)
        << e.alternate();
  }
}

TEST(RunState, TheBindingIsRestoredOnEveryExit) {
  DalvoRunState outer;
  DalvoRunState inner;
  EXPECT_EQ(bound_run_state(), nullptr);
  with_run_state(outer, [&] {
    EXPECT_EQ(&current_run_state(), &outer);
    EXPECT_THROW(with_run_state(inner,
                                [&]() -> int {
                                  EXPECT_EQ(bound_run_state(), &inner);
                                  throw std::runtime_error("x");
                                }),
                 std::runtime_error);
    EXPECT_EQ(bound_run_state(), &outer);
  });
  EXPECT_EQ(bound_run_state(), nullptr);
  EXPECT_THROW(current_run_state(), DalvoError);
}

TEST(RunState, TheRunTimeStopsWithItsCaller) {
  std::stop_source caller;
  RunRuntime runtime(platform::default_env(), caller.get_token());
  EXPECT_FALSE(runtime.cancel_flag()->load());
  EXPECT_FALSE(runtime.block_on([](std::stop_token stop) { return stop.stop_requested(); }));
  caller.request_stop();
  EXPECT_TRUE(runtime.cancel_flag()->load());
  EXPECT_TRUE(runtime.block_on([](std::stop_token stop) { return stop.stop_requested(); }));
}

// The script's own time leaves out every wait inside block_on, nested ones counted once.
TEST(RunState, TheScriptsTimeLeavesOutTheWaitsForTheHost) {
  using std::chrono::seconds;
  platform::ManualEnv env;
  RunRuntime runtime(env);
  env.advance(seconds(2));
  EXPECT_EQ(runtime.script_time(), seconds(2));
  runtime.block_on([&](std::stop_token) {
    env.advance(seconds(60));
    EXPECT_EQ(runtime.script_time(), seconds(2));  // while it waits, its time stands still
    runtime.block_on([&](std::stop_token) { env.advance(seconds(30)); });
    return 0;
  });
  env.advance(seconds(3));
  EXPECT_EQ(runtime.script_time(), seconds(5));
}

}  // namespace
}  // namespace norva::dalvo
