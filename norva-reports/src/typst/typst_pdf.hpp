// Typst documents typeset to PDF by the `typst` program (0.10), run as a limited child process
// for each call (norva-platform/src/child_process.hpp): nothing is kept between calls.
//
// Each call makes a private temporary folder (removed again on every path) whose `root` folder is
// the typst root: it holds the template as the main file and every TypstFile at its path. The
// template reads its data as `sys.inputs`: a generated module beside it defines `sys` as
// (inputs: ..., version: ...) and the template imports it at the start of its first line, without
// a line break, so the template's line numbers stay as written (when the first line opens a
// heading, list, enumeration or term item, the import follows its marker). The inputs dictionary
// is built from the data (typst_inputs_literal).
//
// The typesetting engine sees only its own embedded fonts (FONTCONFIG_FILE names an empty
// configuration), finds no local packages (HOME and the XDG folders lie in the temporary folder)
// and cannot reach the network (no IPv4 or IPv6 socket can be made), so a package import fails to
// compile. The run has a wall-clock deadline and processor-time, memory and output limits
// (TypstSetup::limits); a run stopped by them fails with "typst compile: the typesetting was
// stopped: ..." naming the limit.
//
// Failures throw TypstError; its text is the whole message and always begins with
// "typst compile: " (the template, its files, the program and its limits) or
// "typst pdf export: " (the PDF could not be written or read back). Compile errors carry the
// program's diagnostics (warnings dropped) with the root folder's path written as "/". A file
// path with a backslash, a NUL, a ".." part or nothing but slashes and dots is refused before
// any process starts.
//
// The program is found only by absolute path: NORVA_TYPST_PATH, else `typst` in the folder of
// the module that holds this code (the addon); never through PATH or the working folder.
//
// Threads: every function may run on any thread, several at once. A render blocks its thread
// for the whole run of the child (up to the deadline): callers run it on the blocking pool,
// never on the JavaScript thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/child_process.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::reports {

using platform::ProcessEnd;
using platform::ProcessLimits;
using platform::ProcessOutcome;
using platform::ProcessSpec;

// A file the template may open. `path` is relative to the root ("logo.png", "img/a.png"); a
// leading "/" means that root too. When two files share a path, the later one wins.
struct TypstFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

enum class TypstErrorKind : uint8_t {
  Compile,  // "typst compile: ..."
  Export,   // "typst pdf export: ..."
};

class TypstError : public norva::KindedError<TypstErrorKind> {
 public:
  TypstError(TypstErrorKind kind, const std::string& display) : KindedError(kind, display) {}
  std::string_view domain() const noexcept override { return "typst"; }
};

// The program and the limits of its runs. The defaults: 60 s of wall clock and of processor
// time, 4 GiB of address space, a 256 MiB PDF.
struct TypstSetup {
  std::string program;  // absolute path of the typst program
  ProcessLimits limits;
};

// The program as found from `vars` and `module_dir` (the search above). Throws TypstError
// (Compile) when none is found.
std::string locate_typst_program(const platform::Environment& vars,
                                 const std::optional<std::string>& module_dir);

// The setup of the renders below: the program found in this process's environment and beside
// this module, the default limits.
TypstSetup default_typst_setup();

// Typesets `template_text` with `data` as sys.inputs and `files` in its root, and answers the
// PDF's bytes.
std::vector<uint8_t> render_typst_pdf(std::string_view template_text, const json::Value& data,
                                      std::span<const TypstFile> files);
std::vector<uint8_t> render_typst_pdf_without_files(std::string_view template_text,
                                                    const json::Value& data);
std::vector<uint8_t> render_typst_pdf(std::string_view template_text, const json::Value& data,
                                      std::span<const TypstFile> files, const TypstSetup& setup);

// The inputs dictionary as a Typst literal: for an object, one entry per member in byte-wise key
// order; for any other data, the empty dictionary "(:)". Values: null is none, booleans bool,
// a number written as a decimal integer within the signed 64-bit range an int, any other number
// the float of its value (0.0 beyond the floating-point range), strings str (bytes that are not
// UTF-8 become U+FFFD), arrays arrays and objects dictionaries with their keys in byte-wise
// order.
std::string typst_inputs_literal(const json::Value& data);

// A file path made relative to the root ("/a//./b.png" gives "a/b.png"), or none when it is
// refused (a backslash, a NUL, a ".." part, or no name at all); `why` says which.
std::optional<std::string> typst_root_path(std::string_view path, std::string* why = nullptr);

}  // namespace norva::reports
