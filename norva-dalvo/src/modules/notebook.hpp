// What a script reaches of its notebook (uploads, artifacts, templates): the identity of the run's
// notebook and its request payload (`norva.notebook`), its uploaded files
// (`norva.notebook.uploads`), an artifact's content by type (`norva.notebook.artifacts`), and a
// catalog report template rendered against a script value (`norva.catalog.templates`). The legacy
// globals notebook_id, notebook_name, artifact, documents and render_report run the same bodies.
//
// None of them changes anything. `artifacts.get` answers None for a type the run has no
// artifact of and for content that is not JSON; `templates.render` None for an unknown
// template. Host and tool failures fail the call with their own text.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp).
#pragma once

#include <string_view>

#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

MemberTable notebook_member_table();   // norva.notebook: id, name, request
MemberTable uploads_member_table();    // norva.notebook.uploads: list
MemberTable artifacts_member_table();  // norva.notebook.artifacts: get
MemberTable templates_member_table();  // norva.catalog.templates: render

// notebook_id, notebook_name, artifact, documents and render_report.
MemberTable notebook_legacy_rows();

// What `uploads.list` reports of a MIME type: "document" for exactly "application/pdf",
// "image" for one that begins with "image/", else the type itself.
std::string_view detected_upload_type(std::string_view mime_type);

}  // namespace norva::dalvo
