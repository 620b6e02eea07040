/*
 * Keeps the companion list in a file and everyone's credentials in one vault secret, joined by
 * companion id. Adding and removing take the process-wide lock, load the list, read and prune the
 * credentials, then write the secret and last the file. Setting the active mark follows the same
 * pattern for the file alone. Reading the active companion goes from the mark to the list entry to
 * its credentials, and both must carry the same origin. A damaged list file reads as empty or
 * partial, while a damaged secret stops the call.
 */
#include "norva-companions/src/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "norva-companions/src/origin.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::companions {

namespace fs = std::filesystem;

namespace {

// A list far beyond any real one; a larger file reads as unreadable.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxNameChars = 80;

// One lock for the whole process, whatever the file, so changes to separate folders also wait for
// each other.
Mutex& store_lock() {
  static NoDestructor<Mutex> lock;
  return *lock;
}

[[noreturn]] void companion_error(std::string text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Companion, std::move(text));
}

[[noreturn]] void io_error(int err, std::string what) {
  throw sdk::SdkError::wrap(
      sdk::SdkErrorKind::Io,
      std::make_exception_ptr(std::system_error(err, std::generic_category(), std::move(what))));
}

// The trimmed text; blank counts as absent.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // Copied, because the trimmed view points into the caller's string.
  return std::string(trimmed);
}

// Writes the whole secret under one name, so callers must pass the credentials of every companion
// they mean to keep, not just the changed entry.
void write_secret(const CompanionPlaces& places, const CompanionLocations& at,
                  json::Value::Object credentials) {
  const std::string text = json::to_string(json::Value(std::move(credentials)));
  places.vault.write_secret(credentials_service::vault_context(at.service, at.data_dir),
                            kSecretName, text);
}

// The pointer aims into the list's vector and is void once that vector grows or shrinks. If an id
// occurs twice, the first entry wins.
const Companion* find(const CompanionList& list, std::string_view id) {
  for (const Companion& c : list.companions)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace

// The "active" key is written even without a mark: an empty list in compact form is
// {"active":null,"companions":[]}.
std::string companion_list_text(const CompanionList& list, bool pretty) {
  std::string out;
  json::Writer w(out, pretty ? json::Writer::Style::Pretty : json::Writer::Style::Compact);
  w.begin_object();
  w.key("active");
  if (list.active)
    w.string_value(*list.active);
  else
    w.null_value();
  w.key("companions");
  w.begin_array();
  for (const Companion& c : list.companions) json::write(w, c);
  w.end_array();
  w.end_object();
  return out;
}

CompanionList load_companions(const fs::path& file) {
  CompanionList list;
  const platform::FileRead read = platform::read_regular_file(file, kMaxFileBytes);
  if (!read.ok()) return list;
  json::Value doc;
  try {
    json::check_utf8(read.bytes);
    doc = json::parse(read.bytes, json::Input::Text);
  } catch (const norva::Error&) {
    return list;
  }
  const json::Value::Object* top = doc.as_object();
  if (top == nullptr) return list;
  if (auto entries = top->find("companions"); entries != top->end()) {
    if (const json::Array* items = entries->second.as_array()) {
      for (const json::Value& item : *items) {
        try {
          list.companions.push_back(read_companion(item));
        } catch (const json::Error&) {
          // A damaged entry is left out; the next save drops it.
        }
      }
    }
  }
  // Must follow the loop above, since find sees only the entries that were kept. If the marked
  // entry was damaged, the list comes back with no active companion.
  if (auto active = top->find("active"); active != top->end()) {
    if (const json::String* id = active->second.as_string(); id != nullptr && find(list, *id))
      list.active = id->str();
  }
  return list;
}

void save_companions(const fs::path& file, const CompanionList& list) {
  // A bare file name has no parent path, so the current folder stands in.
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) io_error(ec.value(), fmt::format("creating {}", dir.string()));
  // The temporary sits in the target's folder because rename works only within one file system.
  // This function takes no lock itself: two threads of one process would share this name, so
  // callers hold store_lock.
  const fs::path tmp = dir / fmt::format("{}.{}.tmp", kFileName, ::getpid());

  // Made before the temporary is opened, so a serialisation error leaves no file behind.
  std::string bytes;
  try {
    bytes = companion_list_text(list, true);
  } catch (const json::Error&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::Json, std::current_exception());
  }

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) io_error(errno, fmt::format("writing {}", tmp.string()));
  size_t written = 0;
  // A write may take fewer bytes than asked. With 1000 bytes and a first write of 600, the next
  // starts at offset 600 and asks for 400; an interrupted call repeats the same range.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      io_error(err, fmt::format("writing {}", tmp.string()));
    }
    written += static_cast<size_t>(n);
  }
  // Closing can report a delayed write error, so the old file is replaced only after it succeeds.
  if (::close(fd) != 0) io_error(errno, fmt::format("writing {}", tmp.string()));
  if (::rename(tmp.c_str(), file.c_str()) != 0)
    io_error(errno, fmt::format("renaming {} to {}", tmp.string(), file.string()));
}

CheckedCompanion check_companion(const NewCompanion& input) {
  CheckedCompanion out;
  // Trimming comes first so that leading blanks do not use up the 80 characters.
  out.name = std::string(json::first_chars(json::trim_unicode(input.name), kMaxNameChars));
  if (out.name.empty()) companion_error("A companion needs a name");
  out.key = present(input.key);
  out.access_id = present(input.access_id);
  out.access_secret = present(input.access_secret);
  // Blank parts are already none here, so an ID paired with a secret of spaces is refused too.
  if (out.access_id.has_value() != out.access_secret.has_value())
    companion_error("An Access service token needs both its Client ID and its Client Secret");
  // Testing the ID is enough, as the check above has made the two parts present or absent
  // together.
  if (out.access_id && !out.key) companion_error("An Access service token goes with a key");
  out.origin = check_companion_address(json::trim_unicode(input.url));
  return out;
}

json::Value::Object read_companion_credentials(const CompanionPlaces& places,
                                               const CompanionLocations& at) {
  const std::optional<std::string> text = places.vault.read_secret(
      credentials_service::vault_context(at.service, at.data_dir), kSecretName);
  if (!text || json::is_blank(*text)) return {};
  try {
    json::Value value = json::parse(*text);
    if (json::Value::Object* object = value.as_object()) return std::move(*object);
  } catch (const norva::Error&) {
  }
  // Reached for text that is not JSON and for JSON of another type, such as an array. Throwing
  // stops add and remove before they write, so the unreadable secret is not replaced.
  companion_error(std::string(kUnreadableCredentials));
}

void prune_companion_credentials(json::Value::Object& credentials,
                                 const std::vector<Companion>& companions) {
  // The ids are copied out first and erased in a second pass, since erasing inside the loop would
  // disturb the iteration.
  std::vector<std::string> gone;
  for (const json::Member& member : credentials) {
    const std::string_view id = member.first;
    const bool listed = std::any_of(companions.begin(), companions.end(),
                                    [&](const Companion& c) { return c.id == id; });
    if (!listed) gone.emplace_back(id);
  }
  for (const std::string& id : gone) credentials.erase(id);
}

Companion add_companion(const CompanionPlaces& places, const CompanionLocations& at,
                        const NewCompanion& input) {
  // The checks and the new id need no shared state, so they run before the lock and a refused
  // input touches neither file nor secret.
  const CheckedCompanion checked = check_companion(input);
  Companion added{places.env.new_uuid(), checked.name, checked.origin};

  const MutexLock lock(store_lock());
  CompanionList list = load_companions(at.file());
  list.companions.push_back(added);
  json::Value::Object credentials = read_companion_credentials(places, at);
  // Drops leftovers of companions no longer listed. With credentials for a and b, and a list of a
  // and the new c, only a remains, and c is then inserted.
  prune_companion_credentials(credentials, list.companions);
  credentials.insert_or_assign(
      added.id, credentials_value(CompanionCredentials{checked.origin, checked.key,
                                                       checked.access_id, checked.access_secret}));
  // The secret goes before the file: if the save fails, no companion is listed without
  // credentials, and the extra entry is pruned by the next add or remove.
  write_secret(places, at, std::move(credentials));
  save_companions(at.file(), list);
  return added;
}

void remove_companion(const CompanionPlaces& places, const CompanionLocations& at,
                      std::string_view id) {
  const MutexLock lock(store_lock());
  CompanionList list = load_companions(at.file());
  if (find(list, id) == nullptr) companion_error(std::string(kNoSuchCompanion));
  // Removes every entry with this id, where find looked only for the first.
  std::erase_if(list.companions, [&](const Companion& c) { return c.id == id; });
  json::Value::Object credentials = read_companion_credentials(places, at);
  // Pruning against the shortened list is what deletes the removed companion's credentials.
  prune_companion_credentials(credentials, list.companions);
  write_secret(places, at, std::move(credentials));
  // An absent mark never equals an id, so only the removed companion's own mark is cleared.
  if (list.active == id) list.active.reset();
  save_companions(at.file(), list);
}

void set_active_companion(const fs::path& file, const std::optional<std::string>& id) {
  const MutexLock lock(store_lock());
  CompanionList list = load_companions(file);
  if (id && find(list, *id) == nullptr) companion_error(std::string(kNoSuchCompanion));
  // None clears the mark, and it skips the look-up above.
  list.active = id;
  save_companions(file, list);
}

std::optional<ActiveCompanion> read_active_companion(const CompanionPlaces& places,
                                                     const CompanionLocations& at) {
  const CompanionList list = load_companions(at.file());
  if (!list.active) return std::nullopt;
  const Companion* companion = find(list, *list.active);
  // load_companions has already dropped a mark without an entry; this keeps the pointer uses below
  // valid should that rule change.
  if (companion == nullptr) companion_error(std::string(kNoSuchCompanion));
  const json::Value::Object credentials = read_companion_credentials(places, at);
  const auto member = credentials.find(companion->id);
  // Stays none both when the entry is missing and when it cannot be read, so the two cases end in
  // the same error.
  std::optional<CompanionCredentials> stored;
  if (member != credentials.end()) {
    try {
      stored = read_companion_credentials_value(member->second);
    } catch (const json::Error&) {
    }
  }
  if (!stored)
    companion_error(fmt::format("The credentials for {} could not be read", companion->name));
  // Ties the two stores together: if the file names host b but the credentials were saved for host
  // a, they are not handed out. Credentials without an origin fail as well, since none never
  // equals a string.
  if (stored->origin != companion->origin) {
    companion_error(
        fmt::format("The address of {} does not match what was saved; remove it and add it again",
                    companion->name));
  }
  return ActiveCompanion{*companion, std::move(*stored)};
}

// The result holds the key and token in plain text, so it must stay out of logs and error
// messages.
std::string active_companion_text(const ActiveCompanion& active) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("companion");
  json::write(w, active.companion);
  w.key("credentials");
  w.value(credentials_value(active.credentials));
  w.end_object();
  return out;
}

}  // namespace norva::companions
