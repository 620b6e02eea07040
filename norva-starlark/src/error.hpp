// The interpreter's error: syntax and name-resolution failures before anything runs, and
// evaluation failures with the call stack at the point of failure.
//
// what() is the plain rendering: "<module>:<line>:<col>: <message>". alternate() is the full
// rendering: a traceback of the Starlark call stack, innermost call last, then the message and
// the display text of every cause (a native function's exception is kept as the cause).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::starlark {

enum class ErrorKind {
  Syntax,     // the text does not parse, or uses syntax the dialect refuses
  Resolve,    // a name that resolves to nothing, or a binding the language forbids
  Fail,       // the script called fail()
  Eval,       // a type, value or other run-time error of the language
  Native,     // a host function failed; its exception is the cause
  Cancelled,  // the evaluation was cancelled from another thread
  Budget,     // the step budget ran out
  Depth,      // the call stack grew past its limit, or recursion is not permitted
  Memory,     // a value would grow past the memory limit
  Load,       // a load() statement failed
  Time,       // the time limit ran out
};

// A place in a source text: byte offset from 0, line and column from 1 (columns count bytes).
struct Position {
  uint32_t offset = 0;
  uint32_t line = 0;
  uint32_t col = 0;
  bool valid() const noexcept { return line != 0; }
};

// One entry of the call stack: the function that was running and where.
struct StackFrame {
  std::string function;  // "<toplevel>" for a module's own statements
  std::string module;
  Position pos;
};

class Error : public norva::KindedError<ErrorKind> {
 public:
  Error(ErrorKind kind, std::string module, Position pos, std::string message,
        std::vector<StackFrame> stack = {}, std::exception_ptr cause = nullptr);

  std::string_view domain() const noexcept override { return "starlark"; }

  // The message alone, without position.
  const std::string& message() const noexcept { return message_; }
  // For ErrorKind::Fail, the text the script gave fail() (without the "fail: " prefix).
  const std::string& fail_text() const noexcept { return fail_text_; }
  const std::string& module() const noexcept { return module_; }
  Position position() const noexcept { return pos_; }
  // Outermost call first.
  const std::vector<StackFrame>& stack() const noexcept { return stack_; }

  // Whether the failure is a name that resolves to nothing (ErrorKind::Resolve).
  bool is_name_resolution() const noexcept { return kind() == ErrorKind::Resolve; }

  // The traceback, the message and the cause chain.
  std::string alternate() const;

  void set_fail_text(std::string text) { fail_text_ = std::move(text); }

 private:
  std::string module_;
  Position pos_;
  std::string message_;
  std::string fail_text_;
  std::vector<StackFrame> stack_;
};

}  // namespace norva::starlark
