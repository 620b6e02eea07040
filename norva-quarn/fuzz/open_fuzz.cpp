// libFuzzer target for opening and profiling: any bytes either open and profile, or fail with one
// QuarnError; nothing else escapes, and memory stays within the fuzzer's limit. PDFium is not
// bound (it is not ours to fuzz), so repairs stop at trimming and pages are read by the content
// scan. Seeds: fuzz/corpus/.
#include <cstddef>
#include <cstdint>

#include "norva-platform/src/environment.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/profile.hpp"

using namespace norva::quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const norva::platform::MapEnvironment* vars =
      new norva::platform::MapEnvironment{{"NORVA_PDFIUM_LIB_PATH", "/nonexistent/libpdfium.so"}};
  const Context ctx{vars, norva::platform::default_env(), ""};
  const ByteView bytes(data, size);
  try {
    const PdfSurvey survey = profile(bytes, ctx);
    if (!survey.pages.empty()) extract_frames(bytes, 0, ctx);
  } catch (const QuarnError&) {
  }
  return 0;
}
