/*
 * Turns a Typst template, JSON data and a set of files into PDF bytes by running the typst program
 * as a child process in a temporary folder. The data becomes a Typst literal inside a generated
 * module, and an import of that module is spliced into the first line of the template, so that the
 * template reads the data through `sys.inputs`. File paths are normalised and checked against each
 * other before the folder is made, and the folder lives until the PDF has been read back. When the
 * run fails, its end, exit status and output are turned into a TypstError of kind Compile or
 * Export.
 */
#include "norva-reports/src/typst/typst_pdf.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "norva-json/src/value.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/process.hpp"
#include "norva-quarn/src/pdfium.hpp"

namespace norva::reports {
namespace {

namespace fs = std::filesystem;

// Does not return, so callers may use it as the last statement of a path that has no value to
// give.
[[noreturn]] void fail_compile(std::string_view text) {
  throw TypstError(TypstErrorKind::Compile, fmt::format("typst compile: {}", text));
}

// ---- literals --------------------------------------------------------------------------------

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not one (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t utf8_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Checks the bounds before it reads, so b(1) to b(3) are read below only after cont() has
  // accepted that index.
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte unchecked: `s` must not be empty, which the loop in write_string
  // guarantees.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of code points below 0x80.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Appends `s` as a quoted Typst string. Quotes and backslashes are escaped, control characters
// become code point escapes, and valid UTF-8 is copied unchanged.
void write_string(std::string_view s, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
      ++i;
    } else if (const size_t n = utf8_sequence(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, so that a valid character right after a broken one survives. The
      // cut sequence E2 82 gives two replacement characters, one for each byte.
      out += "\\u{fffd}";
      ++i;
    }
  }
  out += '"';
}

// Appends an integer literal when the whole text of the number fits in int64_t, and otherwise a
// float literal. So 12 stays 12, while 1.50 becomes 1.5 and 1e3 becomes 1000.0.
void write_number(const json::Value& v, std::string& out) {
  const std::string text = v.number_text().value_or("0");
  int64_t i = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
  // from_chars stops at the first character it cannot use: for "1.50" it succeeds with 1 and
  // leaves ".50" unread. The end must be compared too, or the fraction would be lost.
  if (ec == std::errc() && end == text.data() + text.size()) {
    // The literal -9223372036854775808 would negate a positive literal out of range.
    if (i == INT64_MIN)
      out += "(-9223372036854775807 - 1)";
    else
      out += std::to_string(i);
    return;
  }
  // Integers too large for 64 bits arrive here as well and lose precision as doubles.
  const double f = v.as_f64().value_or(0.0);
  char buf[64];
  // Writes the shortest text that reads back as the same double, at most 24 characters, so the
  // buffer cannot run out.
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  const std::string_view shortest(buf, static_cast<size_t>(written.ptr - buf));
  out += shortest;
  // to_chars writes a whole double without a point, and Typst would read that as an integer. The
  // suffix keeps it a float.
  if (shortest.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_scalar(const json::Value& v, std::string& out) {
  switch (v.kind()) {
    case json::Value::Kind::Null: out += "none"; break;
    case json::Value::Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case json::Value::Kind::Number: write_number(v, out); break;
    case json::Value::Kind::String: write_string(v.as_string()->view(), out); break;
    // Arrays and objects do not come this far: typst_inputs_literal opens them itself and passes
    // on only the other kinds.
    default: break;
  }
}

// ---- the template ----------------------------------------------------------------------------

// Where the import goes on the first line: after the marker of a heading, list, enumeration or
// term item (and the blanks after it), which opens its item only at the start of a line; else at
// the very start. Answers the offset and whether a blank must separate marker and import.
std::pair<size_t, bool> import_position(std::string_view t) {
  // For example, "= Title" gives offset 2 and "1. item" offset 3, while "2024 was" and "=Title"
  // give offset 0 because neither opens with a complete marker.
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  size_t m = i;
  if (m < t.size() && t[m] == '=') {
    while (m < t.size() && t[m] == '=') ++m;
  } else if (m < t.size() && (t[m] == '-' || t[m] == '+' || t[m] == '/')) {
    // Takes a single character, unlike the run of "=" above. For "--" the second dash then fails
    // the test for a blank below, and the import goes to the very start.
    ++m;
  } else {
    while (m < t.size() && t[m] >= '0' && t[m] <= '9') ++m;
    // Digits count as a marker only with a point after them, and a point only with digits before
    // it.
    if (m > i && m < t.size() && t[m] == '.')
      ++m;
    else
      m = i;
  }
  if (m == i) return {0, false};
  // The item is empty. Without a blank, the import would touch the marker and the marker would no
  // longer open an item.
  if (m == t.size() || t[m] == '\n' || t[m] == '\r') return {m, true};
  if (t[m] != ' ' && t[m] != '\t') return {0, false};
  while (m < t.size() && (t[m] == ' ' || t[m] == '\t')) ++m;
  return {m, false};
}

// "= Title" becomes `= #import "/sys-inputs.typ": sys;Title`. The import adds no line break, so
// the line numbers in diagnostics still match the template, and the semicolon ends the import so
// that the text can follow directly. The imported `sys` shadows Typst's own.
std::string main_source(std::string_view template_text, std::string_view module_name) {
  const auto [at, blank] = import_position(template_text);
  std::string out;
  out.reserve(template_text.size() + module_name.size() + 32);
  out.append(template_text.substr(0, at));
  if (blank) out += ' ';
  out += fmt::format("#import \"/{}\": sys;", module_name);
  out.append(template_text.substr(at));
  return out;
}

// A root-level name that no passed file uses (as a file or as a folder).
std::string free_name(std::string_view stem, const std::map<std::string, const TypstFile*>& files) {
  // Tries main.typ, main-1.typ, main-2.typ and so on. The map is finite, so some name is free.
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? fmt::format("{}.typ", stem) : fmt::format("{}-{}.typ", stem, n);
    const std::string folder = name + "/";
    // The map is sorted, so if any path lies in this folder, the first key not below "name/" is
    // one of them.
    const auto it = files.lower_bound(folder);
    const bool taken = files.contains(name) || (it != files.end() && it->first.starts_with(folder));
    if (!taken) return name;
  }
}

// ---- the folder ------------------------------------------------------------------------------

// The private temporary folder of one run, removed with everything in it when dropped.
class RunFolder {
 public:
  // Throws if the folder cannot be made; the destructor does not run then, so there is nothing to
  // remove.
  RunFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "norva-typst-XXXXXX").string();
    // mkdtemp replaces the X's in `pattern` itself, which afterwards holds the name of the new
    // folder, open to its owner only.
    if (mkdtemp(pattern.data()) == nullptr)
      fail_compile(fmt::format("could not make the typesetting folder: {}",
                               platform::system_error_text(errno)));
    path_ = pattern;
  }
  // A copy would remove the folder while the other object still uses it.
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    std::error_code ec;
    // The error_code form does not throw, which matters in a destructor that may run while a
    // TypstError is on its way. A failed removal goes unreported.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates the missing parent folders and then the file. Errors name `shown` rather than the real
// path, so the temporary folder does not appear in them.
void write_file(const fs::path& path, std::string_view bytes, std::string_view shown) {
  // Does not return, because fail_compile throws; the code after each call relies on that.
  const auto fail = [&](int err) {
    fail_compile(fmt::format("Typst file error: cannot write \"{}\": {}", shown,
                             platform::system_error_text(err)));
  };
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) fail(ec.value());
  // O_EXCL demands a new file, so a path that already exists is an error and is not overwritten.
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round goes on from `done`.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int err = errno;
      close(fd);
      fail(err);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// A view, valid only while `bytes` lives and is not changed.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- the outcome -----------------------------------------------------------------------------

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // Goes on after the inserted text, so a replacement that contains `from` is not replaced
    // again.
    at += to.size();
  }
}

// The program's diagnostics without its warnings (and their traces) and status lines, the
// root's path written as "/".
std::string diagnostics(std::string output, const std::string& root) {
  // The form with the slash goes first: "/tmp/x/root/main.typ" becomes "/main.typ". The bare root
  // first would leave "//main.typ".
  replace_all(output, root + "/", "/");
  replace_all(output, root, "/");
  std::string kept;
  bool keep = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    // A diagnostic runs to the next one; "help:" blocks (its trace) go with it. Status lines
    // before the first one ("downloading ...") are dropped.
    if (line.starts_with("error:"))
      keep = true;
    else if (line.starts_with("warning:"))
      keep = false;
    if (keep) {
      kept.append(line);
      kept += '\n';
    }
    // Steps over the line break. After a last line without one, this passes the end of the output
    // and the loop stops.
    start = end + 1;
  }
  const auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
  };
  kept = trimmed(std::move(kept));
  // When no line starts with "error:", the whole output is returned, warnings included, so that
  // the failure still has some text.
  return kept.empty() ? trimmed(std::move(output)) : kept;
}

// 30000 ms reads "30 s", while 1500 ms stays "1500 ms" rather than being rounded.
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

// Judges by the program's output alone, since neither a signal nor an exit status says that memory
// ran out.
bool out_of_memory(const std::string& output) {
  return output.find("memory allocation of") != std::string::npos ||
         output.find("Cannot allocate memory") != std::string::npos ||
         output.find("out of memory") != std::string::npos;
}

[[noreturn]] void fail_stopped(std::string_view why) {
  fail_compile(fmt::format("the typesetting was stopped: {}", why));
}

// Throws the error of a run that did not end with a PDF.
[[noreturn]] void fail_run(const ProcessOutcome& run, const TypstSetup& setup,
                           const std::string& root) {
  // Every case but Exited throws inside the switch, so what follows it deals only with a program
  // that ended by itself.
  const ProcessLimits& limits = setup.limits;
  switch (run.end) {
    case ProcessEnd::NotStarted:
      // Only a failed "exec" step concerns the program file, so only this message names its path.
      if (run.failed_step == "exec")
        fail_compile(fmt::format("the typst program could not be started ({}): {}", setup.program,
                                 platform::system_error_text(run.error)));
      fail_compile(fmt::format("the typst program could not be started: {} failed: {}",
                               run.failed_step, platform::system_error_text(run.error)));
    case ProcessEnd::DeadlinePassed:
      fail_stopped(fmt::format("it ran longer than {}", seconds_text(limits.deadline)));
    case ProcessEnd::Stopped:  // typst runs without a stop token
      fail_stopped("it was stopped");
    case ProcessEnd::Signalled:
      // The system sends SIGXCPU when the processor time limit is passed and SIGXFSZ when a file
      // would outgrow its limit.
      if (run.status == SIGXCPU)
        fail_stopped(fmt::format("it used more than {} s of processor time", limits.cpu_seconds));
      if (run.status == SIGXFSZ)
        fail_stopped(fmt::format("its output grew past {} bytes", limits.file_size_bytes));
      if (out_of_memory(run.output))
        fail_stopped(
            fmt::format("it needed more than {} MiB of memory", limits.address_space_bytes >> 20));
      {
        // sigdescr_np gives null for a number that is no known signal.
        const char* name = sigdescr_np(run.status);
        fail_stopped(fmt::format("it ended with signal {} ({})", run.status,
                                 name ? name : "unknown signal"));
      }
    case ProcessEnd::Exited: break;
  }
  // Status 1 skips this test, so an error whose text merely mentions "out of memory" is reported
  // as it stands.
  if (run.status != 1 && out_of_memory(run.output))
    fail_stopped(
        fmt::format("it needed more than {} MiB of memory", limits.address_space_bytes >> 20));
  std::string text = diagnostics(run.output, root);
  // Happens when the program printed nothing but blanks and line breaks.
  if (text.empty()) text = fmt::format("the typst program failed with exit status {}", run.status);
  if (run.output_cut) text += "\n… (the rest of the output was cut)";
  // Both kinds of failure reach this point the same way; only this phrase in the output tells an
  // export failure from a compile failure.
  if (text.find("failed to write PDF file") != std::string::npos)
    throw TypstError(TypstErrorKind::Export, fmt::format("typst pdf export: {}", text));
  fail_compile(text);
}

}  // namespace

// Brings a path to the form used as a key and below the root: "/a//./b/" becomes "a/b". Without a
// usable path it answers nothing and puts the reason in `why`, which may be null.
std::optional<std::string> typst_root_path(std::string_view path, std::string* why) {
  const auto refuse = [&](const char* reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (path.find('\\') != std::string_view::npos) return refuse("it holds a backslash");
  // A NUL would end the path early once it is passed to open as a C string.
  if (path.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  std::string out;
  size_t start = 0;
  // `<=` lets an empty path, or the end after a trailing slash, pass as one last empty part, which
  // is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Refused wherever it stands, even in "a/../b", which would stay below the root.
    if (part == "..") return refuse("it climbs above the root with \"..\"");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  if (out.empty()) return refuse("it names no file");
  return out;
}

// Writes the data as a Typst dictionary: {"a":[1],"b":{}} becomes `("a": (1,), "b": (:))`. Data
// that is not an object gives the empty dictionary `(:)`.
std::string typst_inputs_literal(const json::Value& data) {
  if (!data.is_object() || data.as_object()->empty()) return "(:)";
  std::string out;
  // Containers still open, with the index of their next element; an explicit stack, so that no
  // depth of data can exhaust this thread's stack.
  struct Open {
    const json::Value* container;
    size_t next;
  };
  std::vector<Open> open;
  // Writes a scalar or an empty container whole. Of any other container it writes only the opening
  // parenthesis and pushes it, leaving its elements to the loop below. The stack keeps pointers
  // into `data`, which must not change meanwhile.
  const auto begin = [&](const json::Value& v) {
    if (const json::Array* a = v.as_array()) {
      out += a->empty() ? "()" : "(";
      if (!a->empty()) open.push_back({&v, 0});
    } else if (const json::Value::Object* o = v.as_object()) {
      out += o->empty() ? "(:)" : "(";
      if (!o->empty()) open.push_back({&v, 0});
    } else {
      write_scalar(v, out);
    }
  };
  begin(data);
  while (!open.empty()) {
    const json::Value& c = *open.back().container;
    // The index is advanced before begin() runs, because begin() may push onto `open` and move its
    // entries. `c` refers to the JSON value, not to the entry, and stays valid.
    const size_t i = open.back().next++;
    const json::Array* array = c.as_array();
    const size_t size = array ? array->size() : c.as_object()->size();
    if (i == size) {
      if (array && size == 1) out += ',';  // (x,) is an array, (x) a parenthesised value
      out += ')';
      open.pop_back();
      continue;
    }
    if (i > 0) out += ", ";
    if (array) {
      begin((*array)[i]);
    } else {
      const json::Member& m = *(c.as_object()->begin() + i);
      // Keys are always quoted, so a key need not be a Typst identifier.
      write_string(m.first.view(), out);
      out += ": ";
      begin(m.second);
    }
  }
  return out;
}

// Tries NORVA_TYPST_PATH first, then a program named typst in `module_dir`. Throws with what was
// tried when neither serves.
std::string locate_typst_program(const platform::Environment& vars,
                                 const std::optional<std::string>& module_dir) {
  std::vector<std::string> tried;
  if (const std::optional<std::string> path = vars.get_nonempty("NORVA_TYPST_PATH")) {
    // Returned without a look at the file: a wrong path shows only when the program is started,
    // and the module's folder is not tried instead.
    if (fs::path(*path).is_absolute()) return *path;
    tried.push_back(fmt::format("NORVA_TYPST_PATH \"{}\" is not an absolute path", *path));
  }
  if (module_dir && fs::path(*module_dir).is_absolute()) {
    const std::string beside = (fs::path(*module_dir) / "typst").string();
    if (access(beside.c_str(), X_OK) == 0) return beside;
    tried.push_back(fmt::format("none at {}", beside));
  }
  // Reached with an empty list when the variable is unset or empty and there is no absolute module
  // folder.
  if (tried.empty()) tried.push_back("NORVA_TYPST_PATH is not set");
  fail_compile(fmt::format("the typst program was not found ({})", fmt::join(tried, "; ")));
}

TypstSetup default_typst_setup() {
  TypstSetup setup;
  setup.program = locate_typst_program(platform::process_environment(), quarn::module_directory());
  return setup;
}

std::vector<uint8_t> render_typst_pdf(std::string_view template_text, const json::Value& data,
                                      std::span<const TypstFile> files) {
  return render_typst_pdf(template_text, data, files, default_typst_setup());
}

std::vector<uint8_t> render_typst_pdf_without_files(std::string_view template_text,
                                                    const json::Value& data) {
  return render_typst_pdf(template_text, data, {}, default_typst_setup());
}

std::vector<uint8_t> render_typst_pdf(std::string_view template_text, const json::Value& data,
                                      std::span<const TypstFile> files, const TypstSetup& setup) {
  // Every path is checked before anything is made; a later file replaces an earlier one.
  std::map<std::string, const TypstFile*> placed;
  for (const TypstFile& file : files) {
    std::string why;
    std::optional<std::string> path = typst_root_path(file.path, &why);
    if (!path) fail_compile(fmt::format("invalid file path \"{}\": {}", file.path, why));
    // Paths are compared in normalised form, so "./a.typ" and "a.typ" are the same file. The map
    // points into the caller's `files`, which outlives this call.
    placed.insert_or_assign(std::move(*path), &file);
  }
  for (const auto& [path, file] : placed) {
    // Looks up every folder above the file: "a/b/c.typ" checks "a" and "a/b". A name cannot be
    // both a file and a folder on disk, so this reports the clash before anything is written.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (placed.contains(path.substr(0, slash)))
        fail_compile(fmt::format("invalid file path \"{}\": \"{}\" is a file", file->path,
                                 path.substr(0, slash)));
    }
  }
  // Chosen around the passed files, so a caller may have its own main.typ, and the generated files
  // do not collide with it.
  const std::string main_name = free_name("main", placed);
  const std::string module_name = free_name("sys-inputs", placed);

  // Removed on return and on any throw below, so the PDF must be read into memory before this
  // function ends.
  const RunFolder folder;
  const fs::path base = folder.path();
  // Only the passed files, the module and the main file go under the root. The home folder, the
  // font configuration and the PDF lie beside it, where the template's root paths do not reach.
  const std::string root = (base / "root").string();
  const fs::path home = base / "home";
  // Lists no font folders; FONTCONFIG_FILE below points the program to it.
  write_file(base / "fonts.conf",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
             "<fontconfig></fontconfig>\n",
             "fonts.conf");
  for (const auto& [path, file] : placed)
    write_file(fs::path(root) / path, as_text(file->bytes), path);
  // `sys` is an ordinary dictionary here, with the two fields `inputs` and `version`.
  write_file(fs::path(root) / module_name,
             fmt::format("#let sys = (inputs: {}, version: version(0, 10, 0))\n",
                         typst_inputs_literal(data)),
             module_name);
  write_file(fs::path(root) / main_name, main_source(template_text, module_name), main_name);
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) fail_compile(fmt::format("could not make the typesetting folder: {}", ec.message()));

  ProcessSpec spec;
  spec.program = setup.program;
  const std::string output = (base / "out.pdf").string();
  // The human format prints the "error:" and "warning:" lines that diagnostics() sorts by.
  spec.args = {"compile", "--root",
               root,      "--diagnostic-format",
               "human",   (fs::path(root) / main_name).string(),
               output};
  // The home, cache, configuration and data folders all lie in the run folder, so what the program
  // stores there goes away with it.
  spec.env = {
      "HOME=" + home.string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "FONTCONFIG_FILE=" + (base / "fonts.conf").string(),
  };
  // The template's current date is the local one, as in this process.
  if (const std::optional<std::string> tz = platform::process_environment().get("TZ"))
    spec.env.push_back("TZ=" + *tz);
  spec.working_dir = root;
  spec.limits = setup.limits;

  const ProcessOutcome run = platform::run_child_process(spec);
  if (run.end != ProcessEnd::Exited || run.status != 0) fail_run(run, setup, root);

  // Uses the same byte figure as the limit on the files the program writes.
  const platform::FileRead pdf =
      platform::read_regular_file(output, static_cast<size_t>(setup.limits.file_size_bytes));
  // Exit status 0 alone is not enough: a PDF that is unreadable or empty is an export failure.
  if (!pdf.ok() || pdf.bytes.empty())
    throw TypstError(TypstErrorKind::Export,
                     fmt::format("typst pdf export: the PDF could not be read back: {}",
                                 pdf.ok() ? std::string("it is empty") : pdf.failure_text()));
  return std::vector<uint8_t>(pdf.bytes.begin(), pdf.bytes.end());
}

}  // namespace norva::reports
