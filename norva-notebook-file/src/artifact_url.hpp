// `artifact://` URLs, by which text refers to an artifact of the notebook.
#pragma once

#include <string_view>

namespace norva::notebook_file {

// The bare artifact id of an "artifact://{id}" URL, as a slice of `url`: the scheme matched
// without regard to ASCII case, the query and fragment dropped, leading and trailing "/"
// removed, no percent-decoding. Throws NotebookDbError (InvalidArtifactUrl) with the message
// "not an artifact:// URL", "artifact:// URL has no artifact id" or "artifact:// URL is not a
// bare artifact id" (a "/" inside, or "." or "..").
std::string_view parse_artifact_url(std::string_view url);

}  // namespace norva::notebook_file
