// The `stagedFiles` family.
//
// Through callJson: list, get, create, delete, updateStatus, replaceContent. stagedFiles.create
// reads its content from `contentPath` if that is given (a regular file no bigger than
// 1,000,000,000 bytes, opened without blocking and read on the blocking pool; a failure comes back
// as the kit error WorkflowRun "stagedFiles.create: could not read {path}: {reason}", the reason
// "not a regular file", "larger than a staged file may be" or the system's text), else from
// `contentBase64`; with neither it fails with
// "stagedFiles.create: contentPath or contentBase64 is required". Through callJsonWithBytes:
// stagedFiles.create with the buffer as the content (the content keys are ignored). Replies: the
// staged file (or null) for get and create, the list for list, null for the others.
//
// `processing` through callJson: confirmAllSegments (every staged segment of the notebook marked
// confirmed; a failure is the kit error Processing around the store error), and
// prepareSegmentDetection and finalizeSegmentDetection (processing/segment_methods.hpp). The
// family's other methods are not served yet.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::notebooks {

extern const dispatch::FamilyTable kStagedFilesFamily;
extern const dispatch::FamilyTable kProcessingFamily;

}  // namespace norva::notebooks
