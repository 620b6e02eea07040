// The `connectedSystems` and `sealed` families of callJson.
//
// connectedSystems.list, .set {key, value}, .clear {key}, .reset: the Connected Systems of the
// kit (connected_systems.hpp). Keys are checked before any store work; the store work runs on
// the blocking pool, and a failure of that task itself is the ConnectedSystems kit error
// "credential store task failed: {}"; a failure of the kit's runtime-state store is
// RuntimeState around it. Replies: the listing, null, null, true or false.
// connectedSystems.test {provider}: runs the first connector of that id whose "test_connection"
// is a read (else the ConnectedSystems kit error "{} has no connection test"), as the host with
// no grants and {} as arguments; replies its value, or {"error": the failure's text, "ok":
// false} when it fails. connectedSystems.call {provider, operation, params?}: runs the operation
// through the connector gate as the host with the installation's grants and `params` (null when
// none) as arguments; replies its value, and a failure rejects the call with the failure's text.
// Both run through the kit's connector runner (connector_runner.hpp), on the calling thread.
//
// sealed.keep {notebookId, name, value}, sealed.reads {notebookId, name?}, sealed.reveal
// {notebookId, name, by}: sealed values of a notebook (sealed_values.hpp). Parameters that do not
// read give "sealed.* takes notebookId, name, and value or by, each as a string". Replies: null,
// {"reads": [...]}, {"value": ...}. The vault and the notebook are reached on the blocking pool.
//
// Any other method of either family is unknown.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::credentials_service {

extern const dispatch::FamilyTable kConnectedSystemsFamily;
extern const dispatch::FamilyTable kSealedFamily;

}  // namespace norva::credentials_service
