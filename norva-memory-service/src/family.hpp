// The `memory` and `proposals` families of callJson: what the desktop application shows and
// does with the institution memory of this workstation's memory owner.
//
// memory: status, setCapture, setProposals, list, confirm, edit, forget, topics, undoTopic,
// forgetTopic, notices, requests, forgetAll, purge, consolidate.
// proposals: mine, list, draft, accept, snooze, dismiss, removeChip.
//
// Every method but memory.status first resolves the owner ("memory is not available on this
// host"); an id that names nothing it may act on is "no remembered item '{}'". Store work runs
// under the kit's memory lock (kit_store.hpp), never across a model call, a compaction or
// another wait; a change that alters
// what chats are shown (confirm, edit, forget, forgetTopic) writes the row, its suppression and
// the new index epoch in one transaction. memory.consolidate and proposals.mine run their pass
// on the blocking pool.
//
// Threads: the call pool.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::memory {

extern const dispatch::FamilyTable kMemoryFamily;
extern const dispatch::FamilyTable kProposalsFamily;

}  // namespace norva::memory
