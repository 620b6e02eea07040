// norva.write.xlsx of 10,000 rows by 10 columns (numbers, texts and booleans), called from a
// script with the run state bound and a host that keeps nothing, beside the same cells written
// with libxlsxwriter directly (into a file of a private temporary folder), in the same run.
// The member takes the script value through JSON, lays the workbook out and reads its bytes
// back; it should stay within 1.5x of the direct writer. A third row times the layout alone,
// from the JSON value.
//
//   taskset -c 2 ./build/norva-dalvo/norva_dalvo_bench
//       --benchmark_filter='[Xx]lsx' --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-dalvo/src/modules/xlsx.hpp"
#include "norva-dalvo/src/road/tables.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-dalvo/src/tree.hpp"
#include "norva-json/src/readers.hpp"

namespace {

namespace sl = norva::starlark;
namespace chat = norva::chat;
using namespace norva::dalvo;

constexpr int kRows = 10'000;
constexpr int kColumns = 10;

using Cell = std::variant<double, std::string, bool>;

// Row r: numbers in columns 0, 3, 6 and 9, texts in 1, 2, 4, 5 and 7, a boolean in 8.
Cell cell_at(int row, int col) {
  switch (col % 10) {
    case 0: return static_cast<double>(row);
    case 3: return row * 1.25;
    case 6: return 100000.0 + row;
    case 9: return row % 7 * 0.5;
    case 8: return row % 2 == 0;
    default: return fmt::format("r{}c{}-{}", row, col, row % 13 == 0 ? "review" : "ok");
  }
}

const std::vector<std::vector<Cell>>& cells() {
  static const auto* all = [] {
    auto* out = new std::vector<std::vector<Cell>>();
    for (int r = 0; r < kRows; ++r) {
      auto& row = out->emplace_back();
      for (int c = 0; c < kColumns; ++c) row.push_back(cell_at(r, c));
    }
    return out;
  }();
  return *all;
}

// The workbook description as JSON text: a header row and the rows.
std::string description_text() {
  std::string out = R"({"name": "Loans", "columns": [)";
  for (int c = 0; c < kColumns; ++c) out += fmt::format("{}\"col{}\"", c ? "," : "", c);
  out += R"(], "rows": [)";
  for (int r = 0; r < kRows; ++r) {
    out += r ? ",[" : "[";
    for (int c = 0; c < kColumns; ++c) {
      if (c) out += ',';
      const Cell& cell = cells()[r][c];
      if (const double* d = std::get_if<double>(&cell)) out += fmt::format("{}", *d);
      if (const std::string* s = std::get_if<std::string>(&cell)) out += '"' + *s + '"';
      if (const bool* b = std::get_if<bool>(&cell)) out += *b ? "true" : "false";
    }
    out += ']';
  }
  return out + "]}";
}

// A host that takes the workbook and keeps nothing.
class DiscardingHost final : public chat::testing::UnscriptedChatHost {
 public:
  std::string host_create_artifact_from_parts(std::string_view, std::string, std::string,
                                              chat::Bytes content, chat::ArtifactRefs,
                                              std::stop_token) override {
    bytes += content.size();
    return "artifact";
  }
  size_t bytes = 0;
};

void BM_NorvaWriteXlsx(benchmark::State& state) {
  install_road_member_tables();
  auto host = std::make_shared<DiscardingHost>();
  RunStateInputs inputs;
  inputs.host = host;
  std::unique_ptr<DalvoRunState> run_state = make_run_state(
      std::make_unique<RunRuntime>(norva::platform::default_env()), std::move(inputs));
  sl::Module m("recipe.star");
  register_norva_root(m, norva::recipe_check::DalvoHeader{}, ConnectorsPrelude{});
  m.set("json", sl::json_module(m.heap()));
  m.set("text", sl::new_string(m.heap(), description_text()));
  m.exec("data = json.decode(text)\ndef write():\n  return norva.write.xlsx(data)\n",
         sl::Dialect::recipe());
  const sl::Value write = *m.get("write");
  with_run_state(*run_state, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(m.call(write, {}));
      run_state->written_artifacts.clear();
    }
  });
  state.counters["workbook_bytes"] =
      static_cast<double>(host->bytes) / static_cast<double>(state.iterations());
}

void BM_RenderXlsxWorkbookFromJson(benchmark::State& state) {
  const norva::json::Value description = norva::json::parse(description_text());
  for (auto _ : state) benchmark::DoNotOptimize(render_xlsx_workbook(description));
}

void BM_LibxlsxwriterDirect(benchmark::State& state) {
  char pattern[] = "/tmp/norva-xlsx-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string path = std::string(pattern) + "/direct.xlsx";
  for (auto _ : state) {
    lxw_workbook* workbook = workbook_new(path.c_str());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Loans");
    for (int c = 0; c < kColumns; ++c) {
      worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), fmt::format("col{}", c).c_str(),
                             bold);
    }
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        const Cell& cell = cells()[r][c];
        const auto row = static_cast<lxw_row_t>(r + 1);
        const auto col = static_cast<lxw_col_t>(c);
        if (const double* d = std::get_if<double>(&cell)) {
          worksheet_write_number(sheet, row, col, *d, nullptr);
        } else if (const std::string* s = std::get_if<std::string>(&cell)) {
          worksheet_write_string(sheet, row, col, s->c_str(), nullptr);
        } else {
          worksheet_write_boolean(sheet, row, col, std::get<bool>(cell) ? 1 : 0, nullptr);
        }
      }
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
  }
  std::filesystem::remove_all(pattern);
}

BENCHMARK(BM_LibxlsxwriterDirect)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NorvaWriteXlsx)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RenderXlsxWorkbookFromJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
