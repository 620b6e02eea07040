// norva.write: how a script produces output. `norva.write.json`, `markdown`, `html`, `xlsx`,
// `pdf` and `file` each take a script value, save it as a fresh artifact in the run's artifact
// notebook, and return that artifact's id. The legacy globals persist, render_xlsx, render_pdf and
// emit run the same bodies (render_pdf naming itself in its messages).
//
// Every artifact carries the references construct (its type), label and name (when `name` is
// given), display ("card" or "hidden": `display` when given, else "card" exactly when a name is
// given) and run_id (when the run has one), in that order, and is recorded in the run's
// written artifacts once the host has stored it.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp). A failure writes nothing and records nothing: the
// argument and conversion errors, the workbook texts (xlsx.hpp), the `files=` texts of `pdf`,
// the typesetter's "typst compile: ..." or "typst pdf export: ...", or the host's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

MemberTable write_member_table();  // norva.write: json, markdown, html, xlsx, pdf, file

// persist, render_xlsx, render_pdf and emit.
MemberTable write_legacy_rows();

// The references of a written artifact of `type`.
chat::ArtifactRefs written_artifact_refs(std::string_view type,
                                         std::optional<std::string_view> name,
                                         std::optional<bool> display,
                                         const std::optional<std::string>& run_id);

// Whether `name` may name a file handed to a typeset template: not empty, not beginning with a
// full stop, no slash or backslash, and no control character (C0, DEL or C1).
bool plain_file_name(std::string_view name);

}  // namespace norva::dalvo
