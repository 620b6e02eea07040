// 10,000 calls of a connector function of the prelude (norva.connectors.sync1.ping(), which
// builds its input and calls the global `connect`) beside 10,000 bare calls of the same stub
// `connect` host function, in the same run. The connector path should stay within 3x of the
// bare one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/prelude.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace {

namespace sl = norva::starlark;
using namespace norva::dalvo;

void install_stub_connect(sl::Module& m) {
  auto spec = std::make_shared<sl::NativeSpec>();
  spec->name = "connect";
  spec->params = {required_param("input")};
  spec->fn = [](sl::Thread&, const sl::Arguments&) { return sl::Value::none(); };
  m.set("connect", sl::new_native(m.heap(), spec));
}

void run_loop(benchmark::State& state, std::string_view call) {
  const ConnectorsPrelude prelude =
      connectors_prelude({{"sync1", {"ping", "get_loan"}}}, install_stub_connect);
  sl::Module m("recipe.star");
  install_stub_connect(m);
  register_norva_root(m, norva::recipe_check::DalvoHeader{}, prelude);
  m.exec("def loop():\n  for _ in range(10000):\n    " + std::string(call) + "\n",
         sl::Dialect::recipe());
  const sl::Value loop = *m.get("loop");
  for (auto _ : state) benchmark::DoNotOptimize(m.call(loop, {}));
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_PreludeConnectorCalls(benchmark::State& state) {
  run_loop(state, "norva.connectors.sync1.ping()");
}
void BM_BareHostFunctionCalls(benchmark::State& state) { run_loop(state, "connect({})"); }

BENCHMARK(BM_BareHostFunctionCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreludeConnectorCalls)->Unit(benchmark::kMillisecond);

}  // namespace
