// The `inference` family of callJson: nine methods that read the inference settings and keys (for
// the desktop application itself), run a request through the capability gate without actually
// sending it, parse, merge and build inference policies, resolve a profile's model, and probe an
// Anthropic address.
//
// A method with parameters reads them first (a JSON error before anything else);
// inference.listSettings never looks at its parameter text. A provider name outside the eight
// is refused with "invalid inference provider: unsupported inference provider: {}".
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::inference_service {

extern const dispatch::FamilyTable kInferenceFamily;

}  // namespace norva::inference_service
