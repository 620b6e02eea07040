// The context module: `norva.context.query(sql, params=, max_rows=)` runs one read-only SELECT
// over the context views of this machine, `views()` lists those views with the roles bound for
// this run, and `view(role)` names the view a declared CONTEXT role resolves to. The legacy
// globals query and context_views run the same bodies (query naming itself in its messages).
//
// The SQL goes to the host's context query unchanged, which runs it on the context store's
// guarded read-only connection, never on the store's own: that connection is what keeps a
// script from changing anything. The read-only word check of the notebook tools
// (norva-notebook-tools/src/read_only_sql.hpp) comes first and keeps its messages, but it is
// not the guard.
//
// The tables are built once per process (tree.hpp); the members run on the evaluating thread
// with the run state bound (run_state.hpp). Failures: the word check's texts, the max_rows and
// role texts below, and the host's text unchanged (the row and byte caps, a host without a
// context store, the database's own refusal).
#pragma once

#include <cstdint>

#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

MemberTable context_member_table();  // norva.context: query, views, view

// query and context_views.
MemberTable context_legacy_rows();

// The rows a query answers when it is given no max_rows.
inline constexpr int32_t kDefaultContextRows = 500;

}  // namespace norva::dalvo
