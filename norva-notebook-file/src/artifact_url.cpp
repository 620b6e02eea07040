#include "norva-notebook-file/src/artifact_url.hpp"

#include "norva-notebook-file/src/error.hpp"

namespace norva::notebook_file {

namespace {

// Folds only `a`, so `b` must already be lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view parse_artifact_url(std::string_view url) {
  // The length test comes first because substr throws when its start is past the end.
  if (url.size() < 11 || !equals_ignoring_ascii_case(url.substr(0, 8), "artifact") ||
      url.substr(8, 3) != "://") {
    throw NotebookDbError::invalid_artifact_url("not an artifact:// URL");
  }
  std::string_view rest = url.substr(11);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto first = rest.find_first_not_of('/');
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
  // With nothing left, npos + 1 wraps to 0 and the view stays empty.
  rest = rest.substr(0, rest.find_last_not_of('/') + 1);
  if (rest.empty())
    throw NotebookDbError::invalid_artifact_url("artifact:// URL has no artifact id");
  if (rest.find('/') != std::string_view::npos || rest == "." || rest == "..") {
    throw NotebookDbError::invalid_artifact_url("artifact:// URL is not a bare artifact id");
  }
  return rest;
}

}  // namespace norva::notebook_file
