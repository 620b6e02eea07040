/*
 * Obtains the secret key behind stored suppressions and computes the keyed hashes made with it.
 * The key is looked up in the keychain or in a file, and made only when the lookup finds none; it
 * is then read back, so that the stored copy decides. One process-wide mutex covers both routes.
 * For a hash, callers first normalise the text with suppression_text and then pass it with the
 * owner and the key to memory_hmac; a change to either step would stop new hashes from matching
 * stored ones.
 */
#include "norva-memory/src/key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/error.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-sdk/src/credentials.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::memory {

namespace {

// Serialises the making of keys in this process, so that two first uses agree.
std::mutex& key_mutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

[[noreturn]] void throw_io(int error) {
  throw sdk::SdkError::wrap(sdk::SdkErrorKind::Io, std::make_exception_ptr(std::system_error(
                                                       error, std::generic_category())));
}

// The match is exact: upper-case digits fail, and so does a key followed by a newline, which makes
// 65 characters.
bool is_key(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The key in the file, or none when there is no file. A file that does not hold a key is an
// error: replacing it would orphan every suppression made with the key it held.
std::optional<std::string> read_key_file(const std::filesystem::path& path) {
  // The limit is twice a key's length, so a file with extra content is seen as too long instead of
  // being cut to 64 characters that would pass.
  platform::FileRead file = platform::read_regular_file(path, 128);
  if (file.missing()) return std::nullopt;
  if (file.failure == platform::FileReadFailure::System) throw_io(file.error);
  if (!file.ok() || !is_key(file.bytes)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::Memory,
                                   "the memory key file " + path.string() + " does not hold a key");
  }
  return std::string(file.bytes.data(), file.bytes.size());
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write() may take only part of the text, so the loop drops what was written and goes on with
    // the rest; a call interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io(errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Call this only inside a catch block: std::current_exception() is null outside one, and the cause
// would be lost.
sdk::SdkError kit_error(const credentials::CredentialStoreError& error) {
  return sdk::credential_store_kit_error(error, std::current_exception());
}

std::string keychain_key(credentials::KeychainCredentialStore& credentials,
                         std::string_view service, platform::Env& env) {
  if (auto stored = read_kit_secret(credentials, service, kSuppressionKeyName)) return *stored;
  std::string made = new_suppression_key(env);
  write_kit_secret(credentials, service, kSuppressionKeyName, made);
  // A key that another writer stored in between wins.
  if (auto stored = read_kit_secret(credentials, service, kSuppressionKeyName)) return *stored;
  return made;
}

bool is_space(char32_t c) { return is_unicode_space(c); }

}  // namespace

// Two UUIDs without their hyphens give 32 + 32 = 64 characters, the length is_key demands. The
// digits must also be lower-case, or read_key_file would refuse the key just written.
std::string new_suppression_key(platform::Env& env) {
  std::string key;
  for (int i = 0; i < 2; ++i) {
    for (char c : env.new_uuid()) {
      if (c != '-') key.push_back(c);
    }
  }
  return key;
}

std::string file_suppression_key(const std::filesystem::path& folder, platform::Env& env) {
  const std::filesystem::path path = folder / kSuppressionKeyFile;
  // Taken before the first read, so a second thread waits and then finds the key the first one
  // stored. The mutex is not recursive, so the caller must not hold it.
  std::lock_guard lock(key_mutex());
  if (auto stored = read_key_file(path)) return *stored;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw_io(ec.value());
  // The temporary file sits in the same folder because a hard link cannot cross file systems, and
  // the fresh UUID keeps processes working at the same time off each other's files.
  const std::filesystem::path temp =
      folder / ("." + std::string(kSuppressionKeyFile) + "." + env.new_uuid());
  {
    // O_EXCL fails rather than open a file that already exists, and mode 0600 applies from
    // creation, before any byte of the key is written.
    Descriptor file{
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) throw_io(errno);
    try {
      write_all(file.fd, new_suppression_key(env));
      // The contents are flushed before the file gets its final name. Otherwise a crash could
      // leave an empty or partial key file, which read_key_file refuses from then on.
      if (::fsync(file.fd) != 0) throw_io(errno);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  // link() never replaces: when another process placed its key first, that key stays.
  const int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, because the unlink below may overwrite errno.
  const int link_error = errno;
  ::unlink(temp.c_str());
  // EEXIST is the normal result of losing the race to another process; the read below then returns
  // the winner's key.
  if (linked != 0 && link_error != EEXIST) throw_io(link_error);
  if (auto stored = read_key_file(path)) return *stored;
  // Reached only if the key file disappeared between the link and the read.
  throw_io(ENOENT);
}

std::string memory_suppression_key(sdk::NorvaKit& kit) {
  return memory_suppression_key(kit, sdk::process_credential_store());
}

std::string memory_suppression_key(sdk::NorvaKit& kit,
                                   credentials::KeychainCredentialStore& credentials) {
  const std::optional<std::string>& service = kit.config().keychain_service;
  // This route runs before the lock below is taken, since file_suppression_key locks the same
  // mutex itself; moving the lock above it would deadlock.
  if (!service) return file_suppression_key(kit.config().config_dir, kit.env());
  std::lock_guard lock(key_mutex());
  return keychain_key(credentials, *service, kit.env());
}

std::string suppression_text(std::optional<std::string_view> pref_key,
                             std::optional<std::string_view> pref_value,
                             std::optional<std::string_view> statement) {
  std::string joined;
  std::string_view source;
  // A key without a value, or a value without a key, does not count as a preference, and the
  // statement is used instead.
  if (pref_key && pref_value) {
    joined = fmt::format("{}={}", *pref_key, *pref_value);
    source = joined;
  } else if (statement) {
    source = *statement;
  }
  // ASCII text is its own NFKC form and lower-cases letter by letter; only other text needs ICU.
  if (std::all_of(source.begin(), source.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // An empty source also takes this path and yields the empty text. For example, " Prefers  PDF.
    // " becomes "prefers pdf".
    std::string out;
    out.reserve(source.size());
    bool pending_space = false;
    for (char c : source) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    }
    // Removes marks one at a time until another character ends the text: "done:." becomes "done",
    // while "why?." keeps its question mark.
    while (!out.empty() && std::string_view(".,:;").find(out.back()) != std::string_view::npos)
      out.pop_back();
    return out;
  }
  // NFKC folds compatibility forms first, so a full-width "Ａ" ends up as a plain "a".
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(nfkc_normalize(source));
  // The root locale keeps the result the same on every machine; under Turkish rules, for instance,
  // "I" would lower-case to a dotless letter and change the hash.
  text.toLower(icu::Locale::getRoot());
  icu::UnicodeString collapsed;
  bool pending_space = false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    // Advances by one or two UTF-16 units, so that a character stored as a surrogate pair is read
    // once and whole.
    i += U16_LENGTH(c);
    if (is_space(static_cast<char32_t>(c))) {
      pending_space = !collapsed.isEmpty();
      continue;
    }
    if (pending_space) collapsed.append(static_cast<UChar>(' '));
    pending_space = false;
    collapsed.append(c);
  }
  std::string out;
  collapsed.toUTF8String(out);
  while (!out.empty() && std::string_view(".,:;").find(out.back()) != std::string_view::npos)
    out.pop_back();
  return out;
}

std::string memory_hmac(std::string_view key, std::string_view owner, std::string_view text) {
  std::vector<uint8_t> message(owner.begin(), owner.end());
  // The zero byte marks where the owner ends. Without it, owner "ab" with text "c" and owner "a"
  // with text "bc" would hash the same bytes.
  message.push_back(0);
  message.insert(message.end(), text.begin(), text.end());
  // The key goes in as its 64 characters, not as the 32 bytes they spell; decoding it first would
  // change every hash.
  const auto digest = crypto::hmac_sha256(
      std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), message);
  return crypto::hex_encode(digest);
}

std::optional<std::string> read_kit_secret(credentials::KeychainCredentialStore& credentials,
                                           std::string_view service, std::string_view name) {
  // Only credential store errors are converted; any other exception passes through unchanged.
  try {
    return credentials.read_credential(service, name);
  } catch (const credentials::CredentialStoreError& error) {
    throw kit_error(error);
  }
}

void write_kit_secret(credentials::KeychainCredentialStore& credentials, std::string_view service,
                      std::string_view name, std::string_view value) {
  try {
    credentials.write_credential(service, name, value);
  } catch (const credentials::CredentialStoreError& error) {
    throw kit_error(error);
  }
}

}  // namespace norva::memory
