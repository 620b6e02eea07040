/*
 * Exercises LazyLibrary with real shared libraries: one that does not exist, libc with and without
 * a missing function, and libcrypto reached through the ordinary OpenSSL names. A small table of
 * two libc functions stands for a library's table, and the bind functions fill it as the wrappers
 * in the platform sources do. A failed load or bind has to show as a null table, a readable reason
 * and the caller's fallback.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>

#include "norva-platform/src/dynamic_library.hpp"

namespace {

using norva::platform::DynamicLibrary;
using norva::platform::LazyLibrary;

// One function returns a number and the other a pointer, so both kinds of fallback are tried.
struct Pid {
  decltype(&::getpid) getpid = nullptr;
  decltype(&::dlerror) dlerror = nullptr;
};

void bind_pid(const DynamicLibrary& l, Pid& t, std::string& f) {
  l.bind("getpid", t.getpid, f);
  l.bind("dlerror", t.dlerror, f);
}

void bind_pid_and_more(const DynamicLibrary& l, Pid& t, std::string& f) {
  // The real functions bind first, so the absent name alone makes the table fail.
  bind_pid(l, t, f);
  void (*absent)() = nullptr;
  l.bind("norva_no_such_function", absent, f);
}

TEST(LazyLibrary, AMissingLibraryOrFunctionAnswersTheFallbackAndSaysWhy) {
  const LazyLibrary<Pid> missing("libnorva-absent.so.1", bind_pid);
  EXPECT_EQ(missing.table(), nullptr);
  // Compares the start only, since the rest is the system loader's own wording.
  EXPECT_EQ(missing.failure().rfind("libnorva-absent could not be loaded: ", 0), 0u)
      << missing.failure();
  // No process has the id -7, so this answer can come only from the fallback.
  EXPECT_EQ(missing.call(&Pid::getpid, -7), -7);
  EXPECT_EQ(missing.call(&Pid::dlerror, nullptr), nullptr);

  const LazyLibrary<Pid> partial("libc.so.6", bind_pid_and_more);
  EXPECT_EQ(partial.table(), nullptr);
  EXPECT_EQ(partial.failure(), "libc has no norva_no_such_function");
  EXPECT_EQ(partial.call(&Pid::getpid, -7), -7);

  const LazyLibrary<Pid> bound("libc.so.6", bind_pid);
  ASSERT_NE(bound.table(), nullptr) << bound.failure();
  EXPECT_EQ(bound.call(&Pid::getpid, -7), getpid());
}

// The process's own copy when it has every function, as a linked library's names would bind.
TEST(LazyLibrary, PrefersTheFunctionsTheProcessHas) {
  const LazyLibrary<Pid> lib = LazyLibrary<Pid>::prefer_process("libc.so.6", bind_pid);
  ASSERT_NE(lib.table(), nullptr) << lib.failure();
  EXPECT_EQ(reinterpret_cast<void*>(lib.table()->getpid), dlsym(RTLD_DEFAULT, "getpid"));
}

// This program links no OpenSSL: its calls open libcrypto.so.3 on first use.
TEST(LazyLibrary, OpenSslCallsReachTheLibraryInAProgramThatDoesNotLinkIt) {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ASSERT_NE(sha256, nullptr);
  const std::string text = "abc";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, sha256, nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half first: the byte 0xba gives 'b' (11), then 'a' (10).
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RTLD_NOLOAD loads nothing, so a handle proves that the calls above brought the library in.
  EXPECT_NE(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
