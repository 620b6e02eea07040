// The test switch of image downloads: loopback servers over http or https.
#include "norva-inference/src/images.hpp"

namespace norva::inference::testing {

ImageFetchRules loopback_image_fetch_rules() {
  ImageFetchRules rules;
  rules.loopback_allowed_ = true;
  return rules;
}

}  // namespace norva::inference::testing
