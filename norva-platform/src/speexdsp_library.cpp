// speexdsp, bound on the first call of any of its functions: only the noise filter of voice calls
// uses its preprocessor. The definitions below take the library's own names (as
// openssl_library.cpp does); when the library cannot be loaded, speex_preprocess_state_init
// answers null, and the noise filter then passes the audio through unfiltered.
#include <speex/speex_preprocess.h>

#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

struct Speexdsp {
  decltype(&::speex_preprocess_ctl) speex_preprocess_ctl = nullptr;
  decltype(&::speex_preprocess_run) speex_preprocess_run = nullptr;
  decltype(&::speex_preprocess_state_destroy) speex_preprocess_state_destroy = nullptr;
  decltype(&::speex_preprocess_state_init) speex_preprocess_state_init = nullptr;
};

void bind_speexdsp(const DynamicLibrary& l, Speexdsp& t, std::string& f) {
  l.bind("speex_preprocess_ctl", t.speex_preprocess_ctl, f);
  l.bind("speex_preprocess_run", t.speex_preprocess_run, f);
  l.bind("speex_preprocess_state_destroy", t.speex_preprocess_state_destroy, f);
  l.bind("speex_preprocess_state_init", t.speex_preprocess_state_init, f);
}

const LazyLibrary<Speexdsp>& speexdsp() {
  static const NoDestructor<LazyLibrary<Speexdsp>> lib("libspeexdsp.so.1", bind_speexdsp);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Speexdsp;
using norva::platform::speexdsp;

extern "C" {

int speex_preprocess_ctl(SpeexPreprocessState* st, int request, void* ptr) {
  return speexdsp().call(&Speexdsp::speex_preprocess_ctl, -1, st, request, ptr);
}
// Only reached with a state, hence with the library bound.
int speex_preprocess_run(SpeexPreprocessState* st, spx_int16_t* x) {
  return speexdsp().call(&Speexdsp::speex_preprocess_run, 0, st, x);
}
void speex_preprocess_state_destroy(SpeexPreprocessState* st) {
  speexdsp().call(&Speexdsp::speex_preprocess_state_destroy, st);
}
SpeexPreprocessState* speex_preprocess_state_init(int frame_size, int sampling_rate) {
  return speexdsp().call(&Speexdsp::speex_preprocess_state_init, nullptr, frame_size,
                         sampling_rate);
}

}  // extern "C"
