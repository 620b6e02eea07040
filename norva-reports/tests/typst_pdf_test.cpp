// Typst PDFs through the real typst program (NORVA_TYPST_PATH, which ctest sets): the inputs as
// the template sees them, files at their root paths, refused paths, errors, the network filter
// and the limits of a run. PDFs are read back with poppler's pdftotext and pdffonts.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/child_process.hpp"
#include "norva-reports/src/typst/typst_pdf.hpp"

namespace norva::reports {
namespace {

namespace fs = std::filesystem;

// Run by hand (not by ctest), the tests use the program of the npm package. Set before main,
// while the process has no other thread.
const bool kProgramSet = [] {
  setenv("NORVA_TYPST_PATH", NORVA_TYPST_TEST_PROGRAM, 0);
  return true;
}();

// Other processes (test programs run beside this one, the addon's tests) make typesetting
// folders in the shared temporary folder too: this program's runs, whose folders are counted
// below, make theirs in a private one.
class PrivateTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norva-reports-tests-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};
[[maybe_unused]] ::testing::Environment* const kPrivateTemp =
    ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

TypstSetup test_setup() { return default_typst_setup(); }

// A 1 × 1 grey PNG.
const std::vector<uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The output of `tool` (pdftotext, pdffonts) run on the PDF.
std::string poppler(const char* tool, const std::vector<uint8_t>& pdf) {
  const fs::path file =
      fs::temp_directory_path() / fmt::format("norva-typst-test-{}.pdf", getpid());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  const std::string command = fmt::format("{} '{}' {} 2>&1", tool, file.string(),
                                          std::string_view(tool) == "pdftotext" ? "-" : "");
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  fs::remove(file);
  return out;
}

std::string pdf_text(const std::vector<uint8_t>& pdf) { return poppler("pdftotext", pdf); }

// The error text of a render that must fail.
std::string render_error(std::string_view source, const json::Value& data,
                         const std::vector<TypstFile>& files, const TypstSetup& setup) {
  try {
    render_typst_pdf(source, data, files, setup);
  } catch (const TypstError& e) {
    return e.what();
  }
  ADD_FAILURE() << "rendered: " << source;
  return {};
}

// The run folders ("norva-typst-" and six characters) in the temporary folder.
size_t run_folders() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    n += name.starts_with("norva-typst-") && name.size() == 18;
  }
  return n;
}

TEST(TypstPdf, DataReadsBackFromThePdf) {
  const std::vector<uint8_t> pdf = render_typst_pdf_without_files(
      "Hello #sys.inputs.name, from #sys.inputs.at(\"city\", default: \"nowhere\").\n",
      json::parse(R"({"name":"Ada"})"));
  ASSERT_TRUE(pdf.size() > 4 && std::string(pdf.begin(), pdf.begin() + 5) == "%PDF-");
  EXPECT_NE(pdf_text(pdf).find("Hello Ada, from nowhere."), std::string::npos) << pdf_text(pdf);
}

// Each data value and what the template must find in sys.inputs (checked by typst itself).
TEST(TypstPdf, InputsArriveAsTypedValues) {
  struct Case {
    const char* data;
    const char* check;
  };
  const Case cases[] = {
      {R"({"name":"Ada"})", R"(sys.inputs == (name: "Ada"))"},
      {R"([1,2])", R"(sys.inputs == (:))"},
      {R"("text")", R"(sys.inputs == (:))"},
      {R"(null)", R"(sys.inputs == (:))"},
      {R"({"n":3})", R"(type(sys.inputs.n) == int and sys.inputs.n == 3)"},
      {R"({"n":-0})", R"(type(sys.inputs.n) == int and sys.inputs.n == 0)"},
      {R"({"n":3.0})", R"(type(sys.inputs.n) == float and sys.inputs.n == 3.0)"},
      {R"({"n":3.5})", R"(type(sys.inputs.n) == float and sys.inputs.n == 3.5)"},
      {R"({"n":1e2})", R"(type(sys.inputs.n) == float and sys.inputs.n == 100.0)"},
      {R"({"n":-2.5E-3})", R"(type(sys.inputs.n) == float and sys.inputs.n == -0.0025)"},
      {R"({"n":9223372036854775807})",
       R"(type(sys.inputs.n) == int and str(sys.inputs.n) == "9223372036854775807")"},
      {R"({"n":-9223372036854775808})",
       R"(type(sys.inputs.n) == int and sys.inputs.n < -9223372036854775807)"},
      {R"({"n":9223372036854775808})",
       R"(type(sys.inputs.n) == float and sys.inputs.n == 9223372036854775808.0)"},
      {R"({"n":1e400})", R"(type(sys.inputs.n) == float and sys.inputs.n == 0.0)"},
      {R"({"n":null,"t":true,"f":false})",
       R"(sys.inputs.n == none and sys.inputs.t == true and sys.inputs.f == false)"},
      {R"({"s":"quote \" back \\ tab\t line\n é \u0001 #sys"})",
       R"(sys.inputs.s == "quote \" back \\ tab\t line\n é \u{1} #sys")"},
      {R"({"z":1,"a":{"y":[1,[],[5]],"x":{}},"B":[]})",
       R"(sys.inputs.keys() == ("B", "a", "z") and sys.inputs.a == (x: (:), y: (1, (), (5,))) and sys.inputs.B == ())"},
      {R"({"two words":1,"":2,"sys":3})",
       R"(sys.inputs.at("two words") == 1 and sys.inputs.at("") == 2 and sys.inputs.sys == 3)"},
      {R"({})", R"(sys.inputs == (:) and sys.version == version(0, 10, 0))"},
  };
  for (const Case& c : cases) {
    const std::string source = fmt::format("#assert({})\nok\n", c.check);
    try {
      render_typst_pdf(source, json::parse(c.data), {}, test_setup());
    } catch (const TypstError& e) {
      ADD_FAILURE() << c.data << ": " << e.what();
    }
  }
  // A string built in code need not be UTF-8: its stray bytes arrive as U+FFFD.
  json::Value data = json::Value::object();
  data["s"] =
      json::Value(std::string("a\xff"
                              "b\xe2\x82"));
  EXPECT_EQ(typst_inputs_literal(data), R"(("s": "a\u{fffd}b\u{fffd}\u{fffd}"))");
  EXPECT_NO_THROW(render_typst_pdf("#assert(sys.inputs.s == \"a\\u{fffd}b\\u{fffd}\\u{fffd}\")",
                                   data, {}, test_setup()));
}

// The import of sys goes on the first line without changing what that line opens.
TEST(TypstPdf, FirstLineKeepsItsMarkupAndLineNumbers) {
  struct Case {
    const char* source;
    const char* expected;  // in the PDF's text
  };
  const Case cases[] = {
      {"= Report for #sys.inputs.name\n#locate(loc => [headings: #query(heading, loc).len()])",
       "headings: 1"},
      {"  == Nested #sys.inputs.name\n#locate(loc => [headings: #query(heading, loc).len()])",
       "headings: 1"},
      {"- #sys.inputs.name\n- Grace", "• Ada"},
      {"12. #sys.inputs.name", "12. Ada"},
      {"/ Name: #sys.inputs.name", "Name Ada"},
      {"=\n#sys.inputs.name", "Ada"},
      {"=Not a heading #sys.inputs.name", "=Not a heading Ada"},
      {"#let who = sys.inputs.name\nDear #who", "Dear Ada"},
  };
  for (const Case& c : cases) {
    try {
      const std::string text =
          pdf_text(render_typst_pdf(c.source, json::parse(R"({"name":"Ada"})"), {}, test_setup()));
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.source << " gave " << text;
    } catch (const TypstError& e) {
      ADD_FAILURE() << c.source << ": " << e.what();
    }
  }
  // An error on line 3 is reported on line 3.
  const std::string error =
      render_error("= Title\nSome text\n#unknown_thing", json::Value(), {}, test_setup());
  EXPECT_TRUE(error.starts_with("typst compile: error: unknown variable: unknown_thing")) << error;
  EXPECT_NE(error.find("main.typ:3:1"), std::string::npos) << error;
}

TEST(TypstPdf, FilesAreFoundAtTheirRootPaths) {
  struct Case {
    const char* file_path;
    const char* source;
  };
  const Case cases[] = {
      {"logo.png", "#image(\"logo.png\", width: 1cm)"},
      {"/logo.png", "#image(\"logo.png\", width: 1cm)"},
      {"logo.png", "#image(\"/logo.png\", width: 1cm)"},
      {"//img/./logo.png", "#image(\"img/logo.png\", width: 1cm)"},
      {"main.typ", "#image(\"main.typ\", format: \"png\", width: 1cm)"},
      {"sys-inputs.typ/x", "#image(\"sys-inputs.typ/x\", format: \"png\", width: 1cm)"},
  };
  for (const Case& c : cases) {
    const std::vector<TypstFile> files = {{c.file_path, kPng}};
    try {
      render_typst_pdf(c.source, json::Value(), files, test_setup());
    } catch (const TypstError& e) {
      ADD_FAILURE() << c.file_path << ": " << e.what();
    }
  }
  // Names the run would use are left to the files, also as folders.
  const std::vector<TypstFile> near_main = {{"main.typ-a", kPng}, {"main.typ/x", kPng}};
  EXPECT_NO_THROW(
      render_typst_pdf("#image(\"main.typ-a\", format: \"png\", width: 1cm)\n"
                       "#image(\"main.typ/x\", format: \"png\", width: 1cm)",
                       json::Value(), near_main, test_setup()));
  // A later file replaces an earlier one at the same path; data files are read as text.
  const std::vector<TypstFile> notes = {{"notes/a.txt", bytes_of("first")},
                                        {"/notes/a.txt", bytes_of("second")}};
  EXPECT_NE(pdf_text(render_typst_pdf("#read(\"notes/a.txt\")", json::Value(), notes, test_setup()))
                .find("second"),
            std::string::npos);
}

TEST(TypstPdf, MissingFileIsACompileError) {
  const size_t folders_before = run_folders();
  const std::string error =
      render_error("#image(\"logo.png\")", json::Value(), {{"other.png", kPng}}, test_setup());
  EXPECT_TRUE(error.starts_with("typst compile: error: file not found (searched at /logo.png)"))
      << error;
  EXPECT_EQ(error.find(fs::temp_directory_path().string() + "/norva-typst-"), std::string::npos)
      << error;
  EXPECT_EQ(run_folders(), folders_before);  // the run's folder is gone
}

// Paths are refused before any process starts: the program given here does not exist, so a
// started run would fail with another text.
TEST(TypstPdf, BadPathsAreRefusedBeforeARun) {
  TypstSetup setup = test_setup();
  setup.program = "/nonexistent/typst";
  struct Case {
    std::vector<const char*> paths;
    const char* expected;
  };
  const Case cases[] = {
      {{"../logo.png"},
       R"(typst compile: invalid file path "../logo.png": it climbs above the root with "..")"},
      {{"img/../logo.png"},
       R"(typst compile: invalid file path "img/../logo.png": it climbs above the root with "..")"},
      {{"img\\logo.png"},
       R"(typst compile: invalid file path "img\logo.png": it holds a backslash)"},
      {{"/"}, R"(typst compile: invalid file path "/": it names no file)"},
      {{""}, R"(typst compile: invalid file path "": it names no file)"},
      {{"./."}, R"(typst compile: invalid file path "./.": it names no file)"},
      {{"a", "a/b.png"}, R"(typst compile: invalid file path "a/b.png": "a" is a file)"},
  };
  for (const Case& c : cases) {
    std::vector<TypstFile> files;
    for (const char* p : c.paths) files.push_back({p, kPng});
    EXPECT_EQ(render_error("x", json::Value(), files, setup), c.expected);
  }
  // The same program with a good path does start (and fails to).
  EXPECT_EQ(render_error("x", json::Value(), {{"ok.png", kPng}}, setup),
            "typst compile: the typst program could not be started (/nonexistent/typst): No "
            "such file or directory");
}

TEST(TypstPdf, CompileErrorsAndPackages) {
  struct Case {
    const char* source;
    const char* starts_with;
    const char* contains;
  };
  const Case cases[] = {
      {"#let f(x) = f(x)\n#f(1)", "typst compile: error: maximum function call depth exceeded",
       "help: error occurred in this call of function `f`"},
      {"#image(\"missing.svg\")", "typst compile: error: file not found", "main.typ:1:"},
      {"#include \"chapter.typ\"", "typst compile: error: file not found", "/chapter.typ"},
      // Nothing outside the root: not the run's own folder, not the system's files.
      {"#read(\"../fonts.conf\")", "typst compile: error: failed to load file (access denied)",
       "main.typ:1:"},
      {"#read(\"/etc/passwd\")", "typst compile: error: file not found", "/etc/passwd"},
      // No package store and no network: the download fails, its DNS lookup refused a socket.
      {"#import \"@preview/example:0.1.0\": *", "typst compile: error: failed to download package",
       "Permission denied"},
  };
  for (const Case& c : cases) {
    const std::string error = render_error(c.source, json::Value(), {}, test_setup());
    EXPECT_TRUE(error.starts_with(c.starts_with)) << error;
    EXPECT_NE(error.find(c.contains), std::string::npos) << error;
    EXPECT_EQ(error.find("downloading"), std::string::npos) << error;
  }
}

TEST(TypstPdf, OnlyTheEmbeddedFonts) {
  const std::string fonts =
      poppler("pdffonts", render_typst_pdf("#set text(font: \"DejaVu Serif\")\nSerif? `mono` $x^2$",
                                           json::Value(), {}, test_setup()));
  EXPECT_NE(fonts.find("LinLibertine"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("NewCMMath"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("DejaVuSerif"), std::string::npos) << fonts;
}

// Runaway templates are stopped by each limit (kept small here) with a clear text, and their
// folders are removed.
TEST(TypstPdf, RunawayTemplatesAreStopped) {
  struct Case {
    const char* source;
    ProcessLimits limits;
    const char* expected;
  };
  constexpr const char* kLoop = "#for i in range(2000000000) { }";
  constexpr const char* kGrow = "#let s = \"x\"\n#for i in range(40) { s += s }\n#s.len()";
  const Case cases[] = {
      {kLoop,
       {.deadline = std::chrono::milliseconds(1000), .cpu_seconds = 60},
       "typst compile: the typesetting was stopped: it ran longer than 1 s"},
      {kLoop,
       {.deadline = std::chrono::milliseconds(60'000), .cpu_seconds = 1},
       "typst compile: the typesetting was stopped: it used more than 1 s of processor time"},
      {kGrow,
       {.address_space_bytes = uint64_t{256} << 20},
       "typst compile: the typesetting was stopped: it needed more than 256 MiB of memory"},
      {"A page of text.",
       {.file_size_bytes = 1000},
       "typst compile: the typesetting was stopped: its output grew past 1000 bytes"},
  };
  const size_t folders_before = run_folders();
  for (const Case& c : cases) {
    TypstSetup setup = test_setup();
    setup.limits = c.limits;
    EXPECT_EQ(render_error(c.source, json::Value(), {}, setup), c.expected);
  }
  EXPECT_EQ(run_folders(), folders_before);
}

TEST(TypstPdf, ProgramSearch) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("norva-typst-search-{}", getpid());
  fs::create_directories(dir);
  const std::string beside = (dir / "typst").string();
  std::ofstream(beside) << "#!/bin/sh\n";
  fs::permissions(beside, fs::perms::owner_all);
  platform::MapEnvironment env;
  EXPECT_EQ(locate_typst_program(env, dir.string()), beside);
  env.set("NORVA_TYPST_PATH", "/opt/typst/bin/typst");
  EXPECT_EQ(locate_typst_program(env, dir.string()), "/opt/typst/bin/typst");
  env.set("NORVA_TYPST_PATH", "bin/typst");  // relative: never used
  EXPECT_EQ(locate_typst_program(env, dir.string()), beside);
  try {
    locate_typst_program(env, std::string("/nonexistent"));
    ADD_FAILURE();
  } catch (const TypstError& e) {
    EXPECT_STREQ(e.what(),
                 "typst compile: the typst program was not found (NORVA_TYPST_PATH \"bin/typst\" "
                 "is not an absolute path; none at /nonexistent/typst)");
  }
  fs::remove_all(dir);
}

// ---- the limited process itself ----

ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", std::move(script)};
  spec.env = {"LANG=C"};
  spec.working_dir = "/";
  return spec;
}

TEST(LimitedProcess, NoInternetSockets) {
  // A listener on this machine that the child is asked to reach.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  for (const char* host : {"127.0.0.1", "::1"}) {
    const ProcessOutcome run = platform::run_child_process(
        shell(fmt::format("exec 3<>/dev/tcp/{}/{} && echo connected", host, port)));
    EXPECT_EQ(run.end, ProcessEnd::Exited);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("connected"), std::string::npos) << run.output;
  }
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);  // nobody came
  close(listener);
}

TEST(LimitedProcess, EnvironmentOutputAndStart) {
  ProcessSpec spec = shell("echo \"[$HOME][$PATH][$(pwd)]\"; head -c 100000 /dev/zero");
  spec.env = {"HOME=/somewhere"};
  spec.working_dir = "/tmp";
  spec.limits.output_bytes = 1000;
  const ProcessOutcome run = platform::run_child_process(spec);
  EXPECT_EQ(run.end, ProcessEnd::Exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.starts_with("[/somewhere][")) << run.output;
  EXPECT_NE(run.output.find("][/tmp]\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.size(), 1000u);
  EXPECT_TRUE(run.output_cut);

  ProcessSpec missing = shell("true");
  missing.program = "/nonexistent/program";
  const ProcessOutcome not_run = platform::run_child_process(missing);
  EXPECT_EQ(not_run.end, ProcessEnd::NotStarted);
  EXPECT_EQ(not_run.failed_step, "exec");
  EXPECT_EQ(not_run.error, ENOENT);

  // The deadline ends the whole group, also a child that keeps the output open.
  ProcessSpec sleeper = shell("sleep 30 & sleep 30");
  sleeper.limits.deadline = std::chrono::milliseconds(200);
  const ProcessOutcome stopped = platform::run_child_process(sleeper);
  EXPECT_EQ(stopped.end, ProcessEnd::DeadlinePassed);
}

}  // namespace
}  // namespace norva::reports
