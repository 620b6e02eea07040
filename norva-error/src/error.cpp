/*
 * Walks chains of wrapped exceptions and turns them into display text. next_cause makes one step
 * down, and any_in_chain, added_cause_texts and chain_text are loops over it. The text helpers
 * keep NULs out of messages and shorten long texts without splitting a UTF-8 character.
 */
#include "norva-error/src/error.hpp"

#include "norva-error/src/debug_form.hpp"

#include <string.h>

namespace norva {

namespace {
const std::exception* rethrown(const std::exception_ptr& ptr) noexcept {
  if (!ptr) return nullptr;
  // rethrow_exception throws the stored object itself, so the reference stays valid as long as
  // the exception_ptr that owns it.
  try {
    std::rethrow_exception(ptr);
  } catch (const std::exception& inner) {
    return &inner;
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

const std::exception* next_cause(const std::exception& e) noexcept {
  // An Error thrown with std::throw_with_nested is also a nested_exception: its own cause comes
  // first, the nested one when it has none.
  if (auto* err = dynamic_cast<const Error*>(&e); err && err->cause()) {
    // An Error's own cause decides the result even when it is not a std::exception: the chain then
    // ends here and the nested exception is not tried.
    return rethrown(err->cause());
  }
  if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
    // nested_ptr() returns a copy; the nested_exception keeps the object alive.
    return rethrown(nested->nested_ptr());
  }
  return nullptr;
}

bool any_in_chain(const std::exception& e, const std::function<bool(const std::exception&)>& pred) {
  for (const std::exception* cur = &e; cur != nullptr; cur = next_cause(*cur)) {
    if (pred(*cur)) return true;
  }
  return false;
}

std::vector<std::string> added_cause_texts(std::string shown, const std::exception* first) {
  std::vector<std::string> added;
  for (const std::exception* cur = first; cur != nullptr; cur = next_cause(*cur)) {
    std::string text = exception_text(*cur);
    // memmem runs in linear time, whatever the texts.
    if (text.empty() || memmem(shown.data(), shown.size(), text.data(), text.size()) != nullptr) {
      // Only the text is skipped; the walk goes on to the causes below. With "open: disk full"
      // shown, a cause "disk full" adds nothing, but "I/O error" under it is still added.
      continue;
    }
    // The line feed keeps a later text from matching across the seam of two others, as "bc" would
    // in "ab" and "cd" joined directly.
    shown += '\n';
    shown += text;
    added.push_back(std::move(text));
  }
  return added;
}

std::string chain_text(const std::exception& e) {
  std::string out = exception_text(e);
  for (const std::string& text : added_cause_texts(out, next_cause(e))) {
    out += ": ";
    out += text;
  }
  return out;
}

std::string chain_text(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception, since rethrowing a null one is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return chain_text(e);
  } catch (...) {
    return "unknown error";
  }
}

std::string Error::debug_text(bool pretty) const {
  return debug::fields(
      domain(), {{"kind", std::to_string(kind_code())}, {"message", debug::quoted(message())}},
      pretty);
}

std::string Error::escape_nul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t limit) noexcept {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it is a continuation byte the cut moves back: "é"
  // (C3 A9) with limit 1 gives an empty prefix.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string cut_note(size_t cut) { return " [… " + std::to_string(cut) + " more bytes cut]"; }

std::string cut_text(std::string_view text, size_t limit, size_t cut) {
  const std::string_view kept = utf8_prefix(text, limit);
  std::string out(kept);
  // Counts from what was really kept: "aé" with limit 2 keeps "a" and reports 2 bytes.
  cut += text.size() - kept.size();
  if (cut > 0) out += cut_note(cut);
  return out;
}

std::string exception_text(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Error*>(&e)) return own->message();
  return e.what();
}

std::string current_exception_text() {
  try {
    // Needs an exception being handled; a bare throw outside a handler ends the process.
    throw;
  } catch (const Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("internal error: ") + e.what();
  } catch (...) {
    return "internal error: unknown exception";
  }
}

}  // namespace norva
