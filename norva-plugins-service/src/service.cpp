#include "norva-plugins-service/src/service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "norva-assistants-store/src/store.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/file.hpp"
#include "norva-chat-sessions/src/assistants/rules.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-hq-sync/src/client.hpp"
#include "norva-hq-sync/src/download.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-hq-sync/src/families/feature_notebooks.hpp"
#include "norva-hq-sync/src/feedback.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-plugins/src/installed.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::plugins_service {

namespace fs = std::filesystem;
using plugins::PluginRow;
using sdk::SdkError;
using sdk::SdkErrorKind;

namespace {

constexpr std::string_view kLogTarget = "norva_plugins_service";
constexpr uint64_t kDefaultTimeoutMs = 30000;

[[noreturn]] void refuse(std::string message) {
  throw SdkError::with_text(SdkErrorKind::Plugin, std::move(message));
}

[[noreturn]] void throw_io(std::exception_ptr cause) {
  throw SdkError::wrap(SdkErrorKind::Io, std::move(cause));
}

[[noreturn]] void throw_io(const std::error_code& ec) {
  throw_io(std::make_exception_ptr(std::system_error(ec)));
}

// ---- the rows --------------------------------------------------------------------------------

plugins::InstalledPluginStore installed_plugins(sdk::NorvaKit& kit) {
  return plugins::InstalledPluginStore(kit.catalog().file());
}

bool same_row(const PluginRow& a, const PluginRow& b) {
  return a.path == b.path && a.sha256 == b.sha256 && a.installed_at == b.installed_at;
}

// ---- the cache -------------------------------------------------------------------------------

struct FileStamp {
  uint64_t length = 0;
  std::optional<std::pair<int64_t, int64_t>> modified;  // seconds, nanoseconds
  bool operator==(const FileStamp&) const = default;
};

// The length and modification time of `path` (links followed); none when they cannot be read.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.length = static_cast<uint64_t>(st.st_size);
#if defined(__APPLE__)
  stamp.modified = std::pair<int64_t, int64_t>(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
#else
  stamp.modified = std::pair<int64_t, int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
#endif
  return stamp;
}

// The kit's opened plugin files by absolute path text. An install or removal changes it while it
// holds the assistant change lock; its own mutex makes each access safe on its own.
class PluginCache {
 public:
  PluginHandle find(const std::string& path, const FileStamp& stamp) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
    return it->second.file;
  }
  void store(const std::string& path, const FileStamp& stamp, PluginHandle file) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    entries_.insert_or_assign(path, Entry{stamp, std::move(file)});
  }
  void forget(const std::string& path) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    entries_.erase(path);
  }

 private:
  struct Entry {
    FileStamp stamp;
    PluginHandle file;
  };
  Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

PluginCache& plugin_cache(sdk::NorvaKit& kit) { return kit.slot<PluginCache>(); }

// The installed file of `row`, from the cache or opened now (`fresh`, not yet cached).
struct OpenedFile {
  std::string path_text;
  std::optional<FileStamp> stamp;
  PluginHandle file;
  bool fresh = false;
};

OpenedFile open_installed_file(sdk::NorvaKit& kit, const fs::path& folder, const PluginRow& row) {
  OpenedFile out;
  const fs::path path = resolve_plugin_path(folder, row.path);
  out.path_text = plugins::display_path(path);
  out.stamp = file_stamp(path);
  if (out.stamp) out.file = plugin_cache(kit).find(out.path_text, *out.stamp);
  if (out.file) return out;
  try {
    out.file = std::make_shared<const plugins::PluginFile>(
        plugins::open_plugin_file(path, trusted_plugin_publishers()));
  } catch (const plugins::PluginError& e) {
    refuse(fmt::format("plugin '{}' failed to open: {}", row.key, plugins::plugin_error_text(e)));
  }
  out.fresh = true;
  return out;
}

void check_declared_key(const OpenedFile& opened, std::string_view key) {
  if (opened.file->manifest.key != key) {
    refuse(fmt::format("plugin file at {} declares key '{}', not '{}'", opened.path_text,
                       opened.file->manifest.key, key));
  }
}

void cache_opened(sdk::NorvaKit& kit, const OpenedFile& opened) {
  if (opened.fresh && opened.stamp)
    plugin_cache(kit).store(opened.path_text, *opened.stamp, opened.file);
}

// ---- small helpers ---------------------------------------------------------------------------

// Now as UTC RFC 3339 with whole seconds.
std::string now_whole_seconds(platform::Env& env) {
  std::string text = platform::format_utc_millis(env.now());
  // "...:SS.mmmZ" -> "...:SS" "Z"
  return text.substr(0, text.size() - 5) + "Z";
}

uint64_t timeout_of(const sdk::HqConnection& hq) {
  return hq.timeout_ms == 0 ? kDefaultTimeoutMs : hq.timeout_ms;
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw_io(ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string read_whole_file(const fs::path& path) {
  platform::FileRead read = platform::read_regular_file(path, plugins::kPluginFileSizeLimit);
  if (read.ok()) return std::move(read.bytes);
  if (read.failure == platform::FileReadFailure::System) {
    throw_io(std::error_code(read.error, std::generic_category()));
  }
  throw_io(std::make_exception_ptr(
      std::runtime_error(fmt::format("{}: {}", plugins::display_path(path), read.failure_text()))));
}

void write_new_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    const int error = errno != 0 ? errno : EIO;
    remove_quietly(path);
    throw_io(std::error_code(error, std::generic_category()));
  }
}

bool same_seal(const plugins::PluginSeal& a, const plugins::PluginSeal& b) {
  return a.sha256 == b.sha256 && a.signer_key_id == b.signer_key_id && a.signature == b.signature &&
         a.sealed_at == b.sealed_at;
}

// Whether `a` and `b` resolve to one file.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// The HQ address as requests use it, refused before anything is sent when the rule says no.
std::string checked_hq_address(const sdk::HqConnection& hq) {
  if (!hq_sync::check_catalog_address(hq.proxy_url)) throw hq_sync::HqSyncError::catalog_url();
  return std::string(hq_sync::trim_trailing_slashes(json::trim_unicode(hq.proxy_url)));
}

template <class T>
T decode_hq(const std::string& body) {
  try {
    return json::parse_params<T>(body);
  } catch (const json::Error& e) {
    throw hq_sync::HqSyncError::json(e.what());
  }
}

}  // namespace

// ---- places, names and records ---------------------------------------------------------------

fs::path plugins_dir(const sdk::NorvaKit& kit) { return kit.config().config_dir / "plugins"; }

fs::path resolve_plugin_path(const fs::path& folder, std::string_view stored) {
  if (stored.starts_with('/')) return fs::path(std::string(stored));
  return folder / std::string(stored);
}

std::string installed_file_name(std::string_view key, std::string_view file_sha256) {
  return fmt::format("{}-{}.norvapl", key, file_sha256.substr(0, 12));
}

plugins::TrustedPublisherKeys trusted_plugin_publishers() {
  return plugins::builtin_publisher_keys();
}

std::pair<std::string, std::optional<std::string>> plugin_row_trust(
    const plugins::PluginTrust& trust) {
  std::string word(plugins::trust_word(trust.state));
  if (trust.state == plugins::TrustState::Unsigned) return {std::move(word), std::nullopt};
  return {std::move(word), trust.key_id};
}

PluginRecord build_plugin_record(const fs::path& folder, const PluginRow& row,
                                 const plugins::PluginFile& file) {
  PluginRecord r;
  r.key = row.key;
  r.name = file.manifest.name;
  r.description = file.manifest.description;
  r.version = file.manifest.version;
  r.tint = file.manifest.tint;
  r.icon = file.manifest.icon;
  r.base_agent_key = file.manifest.base_agent_key;
  r.sha256 = row.sha256;
  auto [word, key_id] = plugin_row_trust(file.trust);
  r.trust = PluginTrustJson{std::move(word), std::move(key_id)};
  r.path = plugins::display_path(resolve_plugin_path(folder, row.path));
  r.installed_at = row.installed_at;
  r.grants = file.grants;
  for (const plugins::PluginSkill& skill : file.skills)
    r.skills.push_back(plugins::skill_summary(skill));
  return r;
}

// ---- the installed plugins -------------------------------------------------------------------

InstalledPlugin load_installed_plugin(sdk::NorvaKit& kit, std::string_view key) {
  std::optional<PluginRow> row = installed_plugins(kit).get(key);
  if (!row) refuse(fmt::format("plugin '{}' is not installed", key));
  OpenedFile opened = open_installed_file(kit, plugins_dir(kit), *row);
  cache_opened(kit, opened);
  check_declared_key(opened, key);
  return InstalledPlugin{std::move(*row), std::move(opened.file)};
}

void forget_cached_plugin(sdk::NorvaKit& kit, const std::string& path_text) {
  plugin_cache(kit).forget(path_text);
}

std::vector<PluginRecord> list_plugins(sdk::NorvaKit& kit) {
  const fs::path folder = plugins_dir(kit);
  const std::vector<PluginRow> rows = installed_plugins(kit).list();
  const plugins::TrustedPublisherKeys trusted = trusted_plugin_publishers();
  std::vector<PluginRecord> out;
  for (const PluginRow& row : rows) {
    const fs::path path = resolve_plugin_path(folder, row.path);
    try {
      const plugins::PluginFile file = plugins::open_plugin_file(path, trusted);
      out.push_back(build_plugin_record(folder, row, file));
    } catch (const plugins::PluginError& e) {
      sdk::log_warn(kLogTarget,
                    "installed plugin does not open; skipped plugin_key={} path={} error={}",
                    row.key, plugins::display_path(path), plugins::plugin_error_text(e));
    }
  }
  return out;
}

std::optional<PluginRecord> get_plugin(sdk::NorvaKit& kit, std::string_view key) {
  const fs::path folder = plugins_dir(kit);
  std::optional<PluginRow> row = installed_plugins(kit).get(key);
  // The file is opened without a lock; the row is read again before the cache is written (under
  // the change lock, so that no install or removal comes in between), and an install or removal
  // before it sends the lookup round once more.
  for (int attempt = 0;; ++attempt) {
    if (!row) return std::nullopt;
    OpenedFile opened = open_installed_file(kit, folder, *row);
    std::optional<PluginRow> again;
    {
      const MutexLock lock(chat_sessions::assistant_change_lock(kit));
      again = installed_plugins(kit).get(key);
      if (again && same_row(*again, *row)) {
        cache_opened(kit, opened);
      } else if (attempt < 2) {
        row = std::move(again);
        continue;
      }
    }
    check_declared_key(opened, key);
    return build_plugin_record(folder, *row, *opened.file);
  }
}

PluginRecord install_plugin(sdk::NorvaKit& kit, const fs::path& path, bool from_catalog) {
  const plugins::PluginFile source = plugins::open_plugin_file(path, trusted_plugin_publishers());
  const std::string& key = source.manifest.key;
  if (from_catalog && source.trust.state != plugins::TrustState::Signed) {
    const std::string reason = source.trust.state == plugins::TrustState::Unverified
                                   ? fmt::format("signed by unknown key {}", source.trust.key_id)
                                   : std::string("unsigned");
    refuse(
        fmt::format("plugin '{}' is not signed by a publisher this app trusts ({})", key, reason));
  }
  if (std::optional<std::string> refusal =
          chat_sessions::check_assistant_base(source.manifest.base_agent_key)) {
    refuse(fmt::format("plugin '{}': {}", key, *refusal));
  }

  const fs::path folder = plugins_dir(kit);
  create_folder(folder);
  const std::string bytes = read_whole_file(path);
  const std::string file_name = installed_file_name(key, crypto::sha256_hex(bytes));
  const fs::path destination = folder / file_name;

  if (!same_file(path, destination)) {
    bool in_place = false;
    try {
      const plugins::PluginFile existing = plugins::open_plugin_file(destination, {});
      in_place = same_seal(existing.seal, source.seal);
    } catch (const plugins::PluginError&) {
    }
    if (!in_place) {
      try {
        copy_into_place(path, destination);
      } catch (const std::system_error&) {
        throw_io(std::current_exception());
      }
      plugins::open_plugin_file(destination, {});
    }
  }

  PluginRow row;
  row.key = key;
  row.name = source.manifest.name;
  row.version = source.manifest.version;
  row.sha256 = source.seal.sha256;
  row.path = plugins::display_path(fs::path(file_name));
  auto [word, signer] = plugin_row_trust(source.trust);
  row.trust = std::move(word);
  row.signer_key_id = std::move(signer);
  row.installed_at = now_whole_seconds(kit.env());

  std::optional<PluginRow> previous;
  {
    // The row, and the base of the assistants bound to the plugin, land together.
    const MutexLock lock(chat_sessions::assistant_change_lock(kit));
    catalog::CatalogWrite write(kit.catalog().file());
    plugins::InstalledPluginStore rows{catalog::CatalogAccess(write)};
    previous = rows.get(key);
    rows.upsert(row);
    chat_sessions::UserAssistantStore{catalog::CatalogAccess(write)}.rebase(
        key, source.manifest.base_agent_key);
    write.commit();
    forget_cached_plugin(kit, plugins::display_path(destination));
    if (previous) {
      forget_cached_plugin(kit, plugins::display_path(resolve_plugin_path(folder, previous->path)));
    }
  }
  if (previous && previous->path != row.path) {
    remove_quietly(resolve_plugin_path(folder, previous->path));
  }

  std::map<std::string, json::Value> detail;
  detail.emplace("upgraded", json::Value(previous.has_value()));
  detail.emplace("fromCatalog", json::Value(from_catalog));
  detail.emplace("version", json::Value(source.manifest.version));
  hq_sync::record_feedback_event(kit, hq_sync::FeedbackEvent{"plugin.installed", std::nullopt, key,
                                                             std::nullopt, std::move(detail)});
  return build_plugin_record(folder, row, source);
}

void remove_plugin(sdk::NorvaKit& kit, std::string_view key) {
  fs::path path;
  {
    const MutexLock lock(chat_sessions::assistant_change_lock(kit));
    catalog::CatalogWrite write(kit.catalog().file());
    plugins::InstalledPluginStore rows{catalog::CatalogAccess(write)};
    const std::vector<chat_sessions::UserAssistantRow> bound =
        chat_sessions::UserAssistantStore{catalog::CatalogAccess(write)}.list_for_plugin(key);
    if (!bound.empty()) {
      std::string names;
      for (const chat_sessions::UserAssistantRow& assistant : bound) {
        if (!names.empty()) names += ", ";
        names += assistant.name;
      }
      refuse(fmt::format("plugin '{}' is in use by {} assistant(s): {}", key, bound.size(), names));
    }
    std::optional<PluginRow> row = rows.get(key);
    if (!row) refuse(fmt::format("plugin '{}' is not installed", key));
    path = resolve_plugin_path(plugins_dir(kit), row->path);
    rows.remove(key);
    write.commit();
    forget_cached_plugin(kit, plugins::display_path(path));
  }
  // The row is gone; the file goes after the locks are released, and one that cannot be deleted
  // is only left over.
  remove_quietly(path);
}

// ---- the HQ catalog --------------------------------------------------------------------------

ResolvedPlugin fetch_plugin_catalog_entry(std::string_view key, const sdk::HqConnection& hq,
                                          platform::Env& env) {
  plugins::check_plugin_key("plugin key", key);
  const std::string base = checked_hq_address(hq);
  const hq_sync::HqClient client = hq_sync::build_hq_client_default(env);
  std::optional<std::string> body = hq_sync::hq_get_json(
      client, hq_sync::hq_endpoint(base, "/plugins/" + hq_sync::percent_encode_segment(key)),
      hq.norva_api_key, timeout_of(hq), "GET /plugins/:key");
  if (!body) refuse(fmt::format("plugin '{}' is not in the catalog", key));
  return decode_hq<ResolvedPlugin>(*body);
}

PluginRecord install_plugin_from_catalog(sdk::NorvaKit& kit, std::string_view key,
                                         const ResolvedPlugin& resolved,
                                         const sdk::HqConnection& hq) {
  const hq_sync::HqClient client = hq_sync::build_hq_client_default(kit.env());
  hq_sync::DownloadTarget target;
  target.hq_address = hq.proxy_url;
  target.token = hq.norva_api_key;
  target.url = resolved.download_url;
  target.kind = "plugin";
  target.label = "GET <plugin object>";
  target.limit = kPluginDownloadLimit;
  target.timeout_ms = timeout_of(hq);
  const std::string bytes = hq_sync::download_from_hq(target, client);

  const std::string digest = crypto::sha256_hex(bytes);
  if (digest != resolved.sha256) {
    refuse(
        fmt::format("downloaded plugin '{}' does not match the catalog hash (expected {}, got {})",
                    key, resolved.sha256, digest));
  }

  const fs::path folder = plugins_dir(kit);
  create_folder(folder);
  sweep_stale_downloads(folder, kit.env().now());

  std::string uuid = kit.env().new_uuid();
  std::erase(uuid, '-');
  const fs::path download =
      folder / fmt::format("{}-{}-{}.download", key, digest.substr(0, 12), uuid);
  write_new_file(download, bytes);
  try {
    const plugins::PluginFile file =
        plugins::open_plugin_file(download, trusted_plugin_publishers());
    if (file.manifest.key != key || file.manifest.version != resolved.entry.version) {
      refuse(fmt::format("catalog said {} {}, the file says {} {}", key, resolved.entry.version,
                         file.manifest.key, file.manifest.version));
    }
    PluginRecord record = install_plugin(kit, download, true);
    remove_quietly(download);
    return record;
  } catch (...) {
    remove_quietly(download);
    throw;
  }
}

std::vector<PluginCatalogListing> plugin_catalog(sdk::NorvaKit& kit, const sdk::HqConnection& hq) {
  constexpr std::string_view kLabel = "GET /plugins";
  const std::string base = checked_hq_address(hq);
  const hq_sync::HqClient client = hq_sync::build_hq_client_default(kit.env());
  std::optional<std::string> body = hq_sync::hq_get_json(
      client, hq_sync::hq_endpoint(base, "/plugins"), hq.norva_api_key, timeout_of(hq), kLabel);
  if (!body) {
    throw hq_sync::HqSyncError::http(std::string(kLabel), 404,
                                     "plugin catalog not found on this HQ");
  }
  PluginCatalogList list = decode_hq<PluginCatalogList>(*body);

  std::map<std::string, std::string, std::less<>> installed;
  for (PluginRow& row : installed_plugins(kit).list())
    installed.emplace(row.key, std::move(row.version));
  std::vector<PluginCatalogListing> out;
  out.reserve(list.plugins.size());
  for (PluginCatalogEntry& entry : list.plugins) {
    PluginCatalogListing listing;
    if (auto it = installed.find(entry.key); it != installed.end()) {
      listing.installed_version = it->second;
      listing.update_available = it->second != entry.version;
    }
    listing.entry = std::move(entry);
    out.push_back(std::move(listing));
  }
  return out;
}

// ---- file helpers ----------------------------------------------------------------------------

void sweep_stale_downloads(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    if (entry.extension() != ".download") continue;
    const std::optional<FileStamp> stamp = file_stamp(entry);
    if (!stamp || !stamp->modified) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp->modified->first) +
            std::chrono::nanoseconds(stamp->modified->second)));
    if (now > modified && now - modified > kStaleDownloadAge) remove_quietly(entry);
  }
}

void copy_into_place(const fs::path& source, const fs::path& destination) {
  fs::path temporary = destination;
  temporary.replace_extension("tmp");
  remove_quietly(temporary);
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::system_error(ec);
  fs::rename(temporary, destination, ec);
  if (ec) {
    remove_quietly(temporary);
    throw std::system_error(ec);
  }
}

}  // namespace norva::plugins_service
