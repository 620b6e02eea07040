#include "norva-notebooks/src/artifacts/records.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::notebooks {

using json::field;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const RawArtifactRef*) {
  static const norva::NoDestructor<RecordDesc> d(record<RawArtifactRef>("RawArtifactRef", {
      field<&RawArtifactRef::ref_key>("refKey"),
      field<&RawArtifactRef::value>("value"),
  }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactRefWriteInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactRefWriteInput>("ArtifactRefWriteInput", {
      field<&ArtifactRefWriteInput::ref_key>("refKey"),
      field<&ArtifactRefWriteInput::ref_value>("refValue"),
      field<&ArtifactRefWriteInput::ref_type>("refType"),
  }));
  return *d;
}

const RecordDesc& record_desc(const ArtifactRefValuesInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ArtifactRefValuesInput>("ArtifactRefValuesInput", {
      field<&ArtifactRefValuesInput::ref_key>("refKey"),
      field<&ArtifactRefValuesInput::values>("values"),
      field<&ArtifactRefValuesInput::ref_type>("refType"),
  }));
  return *d;
}

const RecordDesc& record_desc(const SetArtifactRawRefsParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetArtifactRawRefsParams>("SetArtifactRawRefsParams", {
      field<&SetArtifactRawRefsParams::notebook_id>("notebookId"),
      field<&SetArtifactRawRefsParams::artifact_id>("artifactId"),
      field<&SetArtifactRawRefsParams::refs>("refs"),
  }));
  return *d;
}

const RecordDesc& record_desc(const SetArtifactRefValuesParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetArtifactRefValuesParams>("SetArtifactRefValuesParams", {
      field<&SetArtifactRefValuesParams::notebook_id>("notebookId"),
      field<&SetArtifactRefValuesParams::artifact_id>("artifactId"),
      field<&SetArtifactRefValuesParams::input>("input"),
  }));
  return *d;
}

const RecordDesc& record_desc(const AppendArtifactRefParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<AppendArtifactRefParams>("AppendArtifactRefParams", {
      field<&AppendArtifactRefParams::notebook_id>("notebookId"),
      field<&AppendArtifactRefParams::artifact_id>("artifactId"),
      field<&AppendArtifactRefParams::ref>("", json::flatten),
  }));
  return *d;
}

const RecordDesc& record_desc(const ResolveArtifactUrlParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ResolveArtifactUrlParams>("ResolveArtifactUrlParams", {
      field<&ResolveArtifactUrlParams::notebook_id>("notebookId"),
      field<&ResolveArtifactUrlParams::url>("url"),
  }));
  return *d;
}

}  // namespace norva::notebooks
