// Parameter records of the `artifacts` family.
#pragma once

#include <string>
#include <vector>

#include "norva-json/src/record.hpp"

namespace norva::notebooks {

// A raw reference: a key with a JSON value of any shape (null counts as a value).
struct RawArtifactRef {
  std::string ref_key;
  json::Value value;
};
// One reference to write on an artifact.
struct ArtifactRefWriteInput {
  std::string ref_key;
  std::string ref_value;
  std::string ref_type;
};
struct ArtifactRefValuesInput {
  std::string ref_key;
  std::vector<std::string> values;
  std::string ref_type;
};

// artifacts.setRawRefs
struct SetArtifactRawRefsParams {
  std::string notebook_id;
  std::string artifact_id;
  std::vector<RawArtifactRef> refs;
};
// artifacts.setRefValues
struct SetArtifactRefValuesParams {
  std::string notebook_id;
  std::string artifact_id;
  ArtifactRefValuesInput input;
};
// artifacts.appendRef (object form only)
struct AppendArtifactRefParams {
  std::string notebook_id;
  std::string artifact_id;
  ArtifactRefWriteInput ref;  // the other members
};
// artifacts.resolveUrl
struct ResolveArtifactUrlParams {
  std::string notebook_id;
  std::string url;
};

const json::RecordDesc& record_desc(const RawArtifactRef*);
const json::RecordDesc& record_desc(const ArtifactRefWriteInput*);
const json::RecordDesc& record_desc(const ArtifactRefValuesInput*);
const json::RecordDesc& record_desc(const SetArtifactRawRefsParams*);
const json::RecordDesc& record_desc(const SetArtifactRefValuesParams*);
const json::RecordDesc& record_desc(const AppendArtifactRefParams*);
const json::RecordDesc& record_desc(const ResolveArtifactUrlParams*);

}  // namespace norva::notebooks
