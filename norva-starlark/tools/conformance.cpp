/*
 * Runs conformance texts chunk by chunk and tallies the outcome in a Result the caller owns, so
 * counts add up over several files. Each chunk is scanned for option lines and an error marker,
 * then executed in its own module with a step budget. Failed assertions don't stop a chunk: the
 * native functions append to a Reports object reached through the thread's host context, and it is
 * read after execution. The loader, with the modules it has built, is shared by the chunks of one
 * text.
 */
#include "norva-starlark/tools/conformance.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "norva-starlark/src/interpreter.hpp"

namespace norva::starlark::conformance {

namespace {

// Decodes the Go string literal of a "### " marker: "..." with backslash escapes, or `...`.
std::string unquote(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  // Back-quoted text is taken raw, so backslashes in a pattern reach the regular expression
  // unchanged.
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') return s.substr(1, s.size() - 2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      // The bound keeps the closing quote from being consumed as an escaped character. Apart from
      // \n and \t, an escape yields the character after the backslash: \\d in the marker becomes
      // \d, and \" becomes a plain quote.
      if (s[i] == '\\' && i + 2 < s.size()) {
        const char e = s[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          default: out += e; break;
        }
      } else {
        out += s[i];
      }
    }
    return out;
  }
  return s;
}

// The pattern may match anywhere in the text. One that std::regex rejects, such as syntax
// ECMAScript lacks, is looked for as a literal substring instead of ending the run with an
// exception.
bool matches(const std::string& pattern, const std::string& text) {
  try {
    return std::regex_search(text, std::regex(pattern, std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return text.find(pattern) != std::string::npos;
  }
}

// The errors that assert functions reported in the running chunk.
struct Reports {
  std::vector<std::string> errors;
};

std::shared_ptr<const NativeSpec> native(std::string name, std::vector<ParamSpec> params,
                                         NativeCallback fn) {
  auto spec = std::make_shared<NativeSpec>();
  spec->name = std::move(name);
  spec->params = std::move(params);
  spec->fn = std::move(fn);
  return spec;
}

ParamSpec req(std::string name) {
  return ParamSpec{std::move(name), ParamPass::PositionalOrNamed, true, ParamType::Any, {}};
}
ParamSpec opt(std::string name) {
  return ParamSpec{std::move(name), ParamPass::PositionalOrNamed, false, ParamType::Any, {}};
}

// Works only while the running evaluation has its host context set to a Reports, which run_text
// does for each chunk.
Reports& reports(Thread& th) { return host_context_as<Reports>(th); }

// The functions capture nothing and find their Reports through the calling thread. That lets one
// frozen module serve many chunks while each chunk's errors stay apart.
FrozenModule make_assert_module() {
  Module m("assert.star");
  Heap& h = m.heap();
  std::vector<std::pair<std::string, Value>> members;
  members.emplace_back(
      "eq",
      new_native(h, native("assert.eq", {req("x"), req("y")}, [](Thread& th, const Arguments& a) {
                   // Using repr keeps the types apart in the message: the string "1" against the
                   // number 1 reads as "1" != 1, with the quotes.
                   if (!values_equal(th, a[0], a[1]))
                     reports(th).errors.push_back(repr(th, a[0]) + " != " + repr(th, a[1]));
                   return Value();
                 })));
  members.emplace_back(
      "ne",
      new_native(h, native("assert.ne", {req("x"), req("y")}, [](Thread& th, const Arguments& a) {
                   if (values_equal(th, a[0], a[1]))
                     reports(th).errors.push_back(repr(th, a[0]) + " == " + repr(th, a[1]));
                   return Value();
                 })));
  members.emplace_back(
      "true",
      new_native(
          h, native("assert.true", {req("cond"), opt("msg")}, [](Thread& th, const Arguments& a) {
            if (!truth(a[0]))
              reports(th).errors.push_back(a.given(1) && a[1].is_string() ? std::string(a.str(1))
                                                                          : "assertion failed");
            return Value();
          })));
  members.emplace_back(
      "lt",
      new_native(h, native("assert.lt", {req("x"), req("y")}, [](Thread& th, const Arguments& a) {
                   if (!values_less(th, a[0], a[1]))
                     reports(th).errors.push_back(str(th, a[0]) + " is not less than " +
                                                  str(th, a[1]));
                   return Value();
                 })));
  members.emplace_back(
      "contains",
      new_native(
          h, native("assert.contains", {req("x"), req("y")}, [](Thread& th, const Arguments& a) {
            // The container is x, the first argument, while value_in takes the element first,
            // hence the swapped order.
            if (!value_in(th, a[1], a[0]))
              reports(th).errors.push_back(str(th, a[0]) + " does not contain " + str(th, a[1]));
            return Value();
          })));
  members.emplace_back(
      "fail", new_native(h, native("assert.fail", {req("msg")}, [](Thread& th, const Arguments& a) {
                           reports(th).errors.push_back(str(th, a[0]));
                           return Value();
                         })));
  members.emplace_back(
      "fails",
      new_native(
          h, native("assert.fails", {req("f"), req("pattern")}, [](Thread& th, const Arguments& a) {
            // An assertion that fails inside f only adds to the Reports and throws nothing, so
            // here it doesn't count as f failing.
            const std::string pattern(a.str(1));
            try {
              call(th, a[0], {});
            } catch (const Error& e) {
              // Cancellation and exhausted budgets concern the whole evaluation. They are passed
              // on so that even a pattern matching their message can't swallow them and let the
              // chunk carry on.
              if (e.kind() == ErrorKind::Cancelled || e.kind() == ErrorKind::Budget ||
                  e.kind() == ErrorKind::Time)
                throw;
              if (!matches(pattern, e.message())) {
                reports(th).errors.push_back("regular expression (" + pattern +
                                             ") did not match error (" + e.message() + ")");
              }
              return Value();
            }
            reports(th).errors.push_back("evaluation succeeded unexpectedly (want error matching " +
                                         pattern + ")");
            return Value();
          })));
  m.set("assert", new_module_value(h, "assert", std::move(members)));
  // Returns its argument, so a script can freeze a value in the middle of an expression.
  m.set("freeze", new_native(h, native("freeze", {req("x")}, [](Thread&, const Arguments& a) {
                               freeze(a[0]);
                               return a[0];
                             })));
  return std::move(m).freeze();
}

FrozenModule make_json_module() {
  Module m("json.star");
  m.set("json", json_module(m.heap()));
  return std::move(m).freeze();
}

// Builds each module on its first load and hands out the same frozen one afterwards. Any other
// name is refused with an exception.
class TestLoader : public Loader {
 public:
  FrozenModule load(std::string_view name) override {
    if (name == "assert.star") {
      if (!assert_) assert_ = make_assert_module();
      return assert_;
    }
    if (name == "json.star") {
      if (!json_) json_ = make_json_module();
      return json_;
    }
    throw std::runtime_error("no module named " + std::string(name));
  }

 private:
  FrozenModule assert_, json_;
};

}  // namespace

void run_text(const std::string& file, const std::string& text, Result& result) {
  // split into chunks at lines "---"
  std::vector<std::pair<int, std::string>> chunks;  // first line, text padded to keep line numbers
  {
    std::istringstream in(text);
    std::string line, cur;
    int line_no = 0, start = 1;
    while (std::getline(in, line)) {
      ++line_no;
      if (line == "---") {
        chunks.emplace_back(start, cur);
        cur = std::string(size_t(line_no), '\n');
        start = line_no + 1;
        continue;
      }
      cur += line;
      cur += '\n';
    }
    chunks.emplace_back(start, cur);
  }
  TestLoader loader;
  for (auto& [first_line, chunk] : chunks) {
    Dialect dialect = Dialect::standard();
    EvalOptions options;
    options.loader = &loader;
    // Turns a chunk that loops without end into an error instead of a hang.
    options.limits.max_steps = 200'000'000;
    options.print = [](std::string_view) {};
    bool skip = false;
    std::string want_error;
    int want_line = 0;
    {
      std::istringstream in(chunk);
      std::string line;
      int n = 0;
      while (std::getline(in, line)) {
        ++n;
        if (line.rfind("# option:", 0) == 0) {
          const std::string opt = line.substr(9);
          // The option name must directly follow the colon, and one line sets at most one option.
          if (opt.find("set") == 0) skip = true;
          if (opt.find("recursion") == 0) options.allow_recursion = true;
          if (opt.find("globalreassign") == 0) {
            dialect.allow_global_reassign = true;
            dialect.allow_toplevel_control = true;
          }
        }
        const size_t mark = line.find("### ");
        // The first marker wins; later ones in the same chunk are ignored. Thanks to the padding,
        // n is already the line number in the file.
        if (mark != std::string::npos && want_error.empty()) {
          want_error = unquote(line.substr(mark + 4));
          want_line = n;
        }
      }
    }
    const std::string where = file + ":" + std::to_string(first_line);
    if (skip) {
      ++result.skipped;
      continue;
    }
    // Declared outside the try block because the reports are read after execution, whether it
    // succeeded or threw.
    Reports reps;
    options.host_context = &reps;
    std::string failure;
    try {
      Module m(file);
      m.exec(chunk, dialect, options);
      if (!want_error.empty())
        failure = "evaluation succeeded, want error matching " + want_error + " (line " +
                  std::to_string(want_line) + ")";
    } catch (const Error& e) {
      // The pattern is tested against the plain message, while what() goes into the report.
      if (want_error.empty()) {
        failure = e.what();
      } else if (!matches(want_error, e.message())) {
        failure = std::string("error ") + e.what() + " does not match " + want_error;
      }
    }
    // Reports are checked even when the expected error came, so a matching error doesn't hide
    // assertions that failed before it. Three reports give the first one followed by "(and 2
    // more)", unless the environment variable asks for them all.
    if (failure.empty() && !reps.errors.empty()) {
      failure = reps.errors.front();
      if (reps.errors.size() > 1) {
        if (std::getenv("NORVA_STARLARK_TEST_ALL") != nullptr) {
          for (size_t i = 1; i < reps.errors.size(); ++i) failure += "\n    " + reps.errors[i];
        } else {
          failure += " (and " + std::to_string(reps.errors.size() - 1) + " more)";
        }
      }
    }
    if (failure.size() > 400 && std::getenv("NORVA_STARLARK_TEST_ALL") == nullptr)
      failure = failure.substr(0, 400) + "...";
    if (failure.empty()) {
      ++result.passed;
    } else {
      ++result.failed;
      // Both lists grow together; the second holds the bare label, which can be compared with a
      // list of known failures.
      result.failures.push_back(where + ": " + failure);
      result.failing_chunks.push_back(where);
    }
  }
}

void run_file(const std::string& path, Result& result) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An unreadable file counts as one failure, labelled with its full path and no line, and the
    // run goes on.
    ++result.failed;
    result.failures.push_back(path + ": cannot read the file");
    result.failing_chunks.push_back(path);
    return;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string name = path;
  const size_t slash = name.rfind('/');
  // Labels use the bare file name: a/b/c.star gives c.star:1, whatever directory the run was
  // started from.
  if (slash != std::string::npos) name = name.substr(slash + 1);
  run_text(name, ss.str(), result);
}

}  // namespace norva::starlark::conformance
