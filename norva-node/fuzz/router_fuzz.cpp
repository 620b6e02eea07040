// libFuzzer target over the router: any method of the method catalog, called on a kit that the
// addon's own opening opened in a scratch workspace, with parameters grown from the method's
// example and the members of its parameter record. Every call must end in an answer (a reply
// that is JSON, stream events that are JSON) or an error, never an abort or a sanitizer report.
//
// The input is the method's route and name, a line feed, the parameters, and for a method that
// takes bytes a NUL byte and the bytes:
//
//   with-bytes stagedFiles.create\n{"notebookId":"…","fileName":"loan-file.pdf"}\0%PDF-1.7 …
//
// A first line that names no method of the catalog picks one by its hash, so that every input
// calls one.
// The mutator keeps that shape: it mutates the parameters as a JSON tree (values replaced by
// values of the member's type from the catalog or by awkward ones, members added from the
// record's keys, removed or repeated, objects turned into their array form, values moved),
// sometimes as bytes, and sometimes moves to another method with its example.
//
// Safety: the process runs in namespaces of its own (scratch_sandbox below): no network but a
// loopback on which nothing listens, a file system read-only outside its scratch folder and
// libFuzzer's corpus and artifact folders, home, configuration, keychain (the session bus) and
// temporary places in the scratch folder. One kit serves the whole process; its workspace grows
// with what the calls make, as a user's does. Waits are those of the code under test (network
// calls fail at once); -timeout bounds the rest.
//
// The catalog is the build's norva-node/methods.json (NORVA_METHOD_CATALOG names another).
// Methods left out (kExcluded) are those this harness cannot call; docs/hacking.md says why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmake/fuzz_fault.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-node/src/addon_kit.hpp"
#include "norva-node/src/families.hpp"
#include "norva-sdk/src/kit.hpp"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

using namespace norva;
using norva::fuzz::fault;

namespace {

namespace fs = std::filesystem;

// ---- the sandbox ------------------------------------------------------------------------------

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "router fuzz: %s\n", why.c_str());
  std::_Exit(1);
}

void write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    refuse("cannot write " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// The folders libFuzzer writes: the corpus folders among the arguments and the folder of the
// artifact prefix (or of the exact artifact path). Refuses when there is no artifact folder.
std::vector<std::string> libfuzzer_folders(int argc, char** argv) {
  std::vector<std::string> out;
  bool artifacts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (!arg.starts_with(flag)) continue;
      // A prefix that ends in a slash is a folder; otherwise the folder is the one it names.
      const std::string value(arg.substr(flag.size()));
      std::string folder = value.ends_with('/') ? value : fs::path(value).parent_path().string();
      if (folder.empty()) folder = ".";
      std::error_code ec;
      fs::create_directories(folder, ec);
      out.push_back(fs::absolute(folder).lexically_normal().string());
      artifacts = true;
    }
    if (arg.starts_with("-")) continue;
    std::error_code ec;
    if (fs::is_directory(std::string(arg), ec))
      out.push_back(fs::absolute(std::string(arg)).lexically_normal().string());
  }
  if (!artifacts) {
    refuse("give -artifact_prefix=FOLDER/ (the working folder is read-only while calls run)");
  }
  for (std::string& folder : out) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  }
  return out;
}

// A mount point of /proc/self/mountinfo, with its octal escapes undone, and its options.
struct MountPoint {
  std::string path;
  std::string options;
};

std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits(text.substr(i + 1, 3));
      out += static_cast<char>(std::stoi(digits, nullptr, 8));
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::vector<MountPoint> mount_points() {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<MountPoint> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, path, options;
    fields >> id >> parent >> device >> root >> path >> options;
    out.push_back({unescape_mount_path(path), options});
  }
  return out;
}

unsigned long kept_flags(const std::string& options) {
  unsigned long flags = 0;
  std::istringstream list(options);
  std::string option;
  while (std::getline(list, option, ',')) {
    if (option == "nosuid") flags |= MS_NOSUID;
    if (option == "nodev") flags |= MS_NODEV;
    if (option == "noexec") flags |= MS_NOEXEC;
    if (option == "noatime") flags |= MS_NOATIME;
    if (option == "nodiratime") flags |= MS_NODIRATIME;
    if (option == "relatime") flags |= MS_RELATIME;
    if (option == "strictatime") flags |= MS_STRICTATIME;
  }
  return flags;
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

void enter_namespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) return;
  if (errno != EPERM) refuse(std::string("cannot enter namespaces: ") + std::strerror(errno));
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
    refuse(std::string("cannot enter a user namespace (with its network and mount "
                       "namespaces): ") +
           std::strerror(errno));
  }
  write_file("/proc/self/setgroups", "deny");
  write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

void loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) != 0) refuse("cannot read the loopback");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) refuse("cannot bring the loopback up");
  ::close(s);
}

// A loopback port that nothing listens on: one the kernel hands out, given back at once (in a
// network namespace of its own, nothing else can take it).
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    refuse("cannot find a closed loopback port");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

void read_only_outside(const std::vector<std::string>& writable) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    refuse(std::string("cannot make the mounts private: ") + std::strerror(errno));
  for (const std::string& folder : writable) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      refuse("cannot bind " + folder + ": " + std::strerror(errno));
  }
  for (const MountPoint& m : mount_points()) {
    if (under(m.path, "/proc") || under(m.path, "/sys") || under(m.path, "/dev")) continue;
    if (std::any_of(writable.begin(), writable.end(),
                    [&](const std::string& w) { return under(m.path, w); })) {
      continue;
    }
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | kept_flags(m.options);
    if (::mount(nullptr, m.path.c_str(), nullptr, flags, nullptr) != 0 && m.path == "/") {
      refuse(std::string("cannot make / read-only: ") + std::strerror(errno));
    }
  }
}

// A file made in `folder` must fail now.
void require_read_only(const std::string& folder) {
  const std::string probe = folder + "/norva-router-fuzz-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    refuse(folder + " is still writable");
  }
}

struct Sandbox {
  std::string scratch;
  std::string closed;  // "127.0.0.1:PORT"
};

// The scratch folder cannot be removed from inside (its parent is read-only there): a process
// forked now, outside the namespaces, waits for this one to end (its pipe to close, also on a
// crash) and removes it.
void remove_scratch_at_exit(const std::string& scratch) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) refuse("cannot make the scratch folder's pipe");
  const pid_t pid = ::fork();
  if (pid < 0) refuse("cannot fork the scratch folder's remover");
  if (pid == 0) {
    ::close(ends[1]);
    char byte;
    while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    std::_Exit(0);
  }
  ::close(ends[0]);  // the write end stays open until this process ends
}

Sandbox enter_scratch_sandbox(int argc, char** argv) {
  std::vector<std::string> writable = libfuzzer_folders(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/norva-router-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) refuse("cannot make the scratch folder");
  Sandbox sandbox{fs::canonical(pattern).string(), {}};
  writable.push_back(sandbox.scratch);
  remove_scratch_at_exit(sandbox.scratch);
  const char* home = std::getenv("HOME");
  const std::vector<std::string> outside = {"/", fs::path(sandbox.scratch).parent_path().string(),
                                            fs::current_path().string(),
                                            home != nullptr ? home : "/"};
  enter_namespaces();
  loopback_up();
  // In memory: what the calls write goes with the process, and a sync (every notebook commit
  // syncs) costs nothing.
  if (::mount("tmpfs", sandbox.scratch.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=2g,mode=0700") != 0) {
    refuse(std::string("cannot mount the scratch folder: ") + std::strerror(errno));
  }
  read_only_outside(writable);
  for (const std::string& folder : outside) {
    if (std::none_of(writable.begin(), writable.end(),
                     [&](const std::string& w) { return under(folder, w); })) {
      require_read_only(folder);
    }
  }
  sandbox.closed = "127.0.0.1:" + std::to_string(closed_port());

  const std::string& s = sandbox.scratch;
  for (const char* folder : {"/home", "/home/.config", "/home/.local", "/home/.local/share",
                             "/home/.local/state", "/home/.cache", "/run", "/tmp"}) {
    fs::create_directories(s + folder);
  }
  ::chmod((s + "/run").c_str(), 0700);
  ::setenv("HOME", (s + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (s + "/home/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (s + "/home/.local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (s + "/home/.local/state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (s + "/home/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (s + "/run").c_str(), 1);
  ::setenv("TMPDIR", (s + "/tmp").c_str(), 1);
  // The keychain's Secret Service is reached over the session bus: there is none.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + s + "/run/no-bus").c_str(), 1);
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
        "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY", "NORVA_API_KEY", "NORVA_EXTRA_CA_FILE"}) {
    ::unsetenv(name);
  }
  const std::string closed_url = "http://" + sandbox.closed;
  for (const char* name : {"NORVA_DEV_HQ_URL", "NORVA_SUPPORT_URL", "NORVA_GRAPH_URL"}) {
    ::setenv(name, closed_url.c_str(), 1);
  }
  ::setenv("SPDLOG_LEVEL", "off", 0);  // the kit's log lines, unless asked for
  ::setenv("NORVA_CONFIG_DIR", (s + "/config").c_str(), 1);
  ::setenv("NORVA_NOTEBOOKS_DIR", (s + "/notebooks").c_str(), 1);
  ::setenv("NORVA_USER_DATA_DIR", (s + "/user-data").c_str(), 1);
  return sandbox;
}

// ---- the catalog ------------------------------------------------------------------------------

struct Field {
  std::string key;
  std::string type;
  bool required = false;
};

struct Record {
  std::vector<Field> fields;
  std::string example;  // JSON text, or empty
};

struct Method {
  std::string name;
  std::string route;   // "call", "bytes", "with-bytes", "stream"
  std::string record;  // the parameter record's name, or empty
  std::string line;    // the input's first line: route, a blank, name
};

// Methods this harness cannot call (docs/hacking.md says why).
const std::set<std::string, std::less<>> kExcluded = {};

struct Catalog {
  std::vector<Method> methods;
  std::map<std::string, Record, std::less<>> records;
  std::vector<std::string> strings;  // texts seen in examples and types, as JSON strings
  std::vector<std::string> keys;     // every member key of every record

  const Method& pick(std::string_view line) const {
    for (const Method& m : methods) {
      if (m.line == line) return m;
    }
    uint64_t h = 1469598103934665603ULL;
    for (const char c : line) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return methods[h % methods.size()];
  }
  const Record* record(std::string_view name) const {
    auto it = records.find(name);
    return it == records.end() ? nullptr : &it->second;
  }
};

void gather_strings(const json::Value& v, std::set<std::string>& out) {
  if (const auto* s = v.as_string()) {
    std::string text;
    json::append_json_string(text, s->view());
    out.insert(std::move(text));
  } else if (const auto* a = v.as_array()) {
    for (const json::Value& e : *a) gather_strings(e, out);
  } else if (const auto* o = v.as_object()) {
    for (const auto& member : *o) gather_strings(member.second, out);
  }
}

std::string text_of(const json::Value* v) {
  const auto* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr ? s->str() : std::string();
}

Catalog load_catalog() {
  const char* given = std::getenv("NORVA_METHOD_CATALOG");
  const std::string path = given != nullptr ? given : NORVA_FUZZ_METHOD_CATALOG;
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot read the method catalog " + path);
  std::stringstream text;
  text << in.rdbuf();
  const json::Value catalog = json::parse(text.str());
  Catalog out;
  std::set<std::string> strings;
  std::set<std::string> keys;
  for (const json::Value& family : *catalog.find("families")->as_array()) {
    for (const json::Value& m : *family.find("methods")->as_array()) {
      Method method{
          text_of(m.find("name")), text_of(m.find("route")), text_of(m.find("params")), {}};
      method.line = method.route + " " + method.name;
      if (kExcluded.contains(method.name)) continue;
      out.methods.push_back(std::move(method));
    }
  }
  for (const json::Member& member : *catalog.find("records")->as_object()) {
    const json::Value& r = member.second;
    Record record;
    for (const json::Value& f : *r.find("fields")->as_array()) {
      Field field{text_of(f.find("key")), text_of(f.find("type")),
                  text_of(f.find("presence")) == "required"};
      keys.insert(field.key);
      // The texts of an enumeration: "a" | "b".
      for (size_t at = field.type.find('"'); at != std::string::npos;) {
        const size_t end = field.type.find('"', at + 1);
        if (end == std::string::npos) break;
        strings.insert(field.type.substr(at, end - at + 1));
        at = field.type.find('"', end + 1);
      }
      record.fields.push_back(std::move(field));
    }
    if (const json::Value* example = r.find("example")) {
      record.example = json::to_string(*example);
      gather_strings(*example, strings);
    }
    out.records.emplace(member.first.str(), std::move(record));
  }
  for (const Method& m : out.methods) {
    std::string text;
    json::append_json_string(text, m.name);
    strings.insert(std::move(text));
  }
  out.strings.assign(strings.begin(), strings.end());
  out.keys.assign(keys.begin(), keys.end());
  if (out.methods.empty()) refuse("the method catalog lists no method");
  return out;
}

// ---- the state of the process -----------------------------------------------------------------

// The ids the workspace holds, as JSON strings: those of the objects made before fuzzing and
// those that replies named since (a bounded pool, newest in place of a random one when full).
struct Ids {
  static constexpr size_t kMax = 1024;
  std::vector<std::string> pool;
  std::set<std::string> known;
  size_t next = 0;

  void note(std::string_view id) {
    std::string text;
    json::append_json_string(text, id);
    if (known.contains(text)) return;
    if (pool.size() < kMax) {
      pool.push_back(text);
    } else {
      known.erase(pool[next]);
      pool[next] = text;
      next = (next * 7 + 13) % kMax;
    }
    known.insert(std::move(text));
  }
};

bool id_key(std::string_view key) {
  return key == "id" || key.ends_with("Id") || key.ends_with("_id") || key.ends_with("Ids");
}

bool uuid_like(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (s[i] == '-')) return false;
    if (!hyphen && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Notes the ids a reply names: strings under an id's key, and strings shaped as UUIDs.
void harvest(const json::Value& v, bool under_id, Ids& ids) {
  if (const auto* text = v.as_string()) {
    if ((under_id || uuid_like(text->view())) && !text->empty() && text->size() <= 200)
      ids.note(text->view());
  } else if (const auto* a = v.as_array()) {
    for (const json::Value& e : *a) harvest(e, under_id, ids);
  } else if (const auto* o = v.as_object()) {
    for (const json::Member& m : *o) harvest(m.second, id_key(m.first.view()), ids);
  }
}

struct State {
  Sandbox sandbox;
  Catalog catalog;
  Ids ids;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::mutex seen_mutex;
  std::set<std::string> internal_errors;  // reported once each
  // Calls and seconds spent per method, shown at exit.
  std::map<std::string, std::pair<uint64_t, double>> spent;
};

State* g_state = nullptr;

// ---- inputs ------------------------------------------------------------------------------------

struct Input {
  std::string_view method;
  std::string_view params;
  std::string_view payload;
  bool has_payload = false;
};

Input split(std::string_view data) {
  Input in;
  const size_t line = data.find('\n');
  in.method = data.substr(0, line);
  if (line == std::string_view::npos) return in;
  in.params = data.substr(line + 1);
  if (const size_t nul = in.params.find('\0'); nul != std::string_view::npos) {
    in.payload = in.params.substr(nul + 1);
    in.params = in.params.substr(0, nul);
    in.has_payload = true;
  }
  return in;
}

std::string join(std::string_view method, std::string_view params, std::string_view payload,
                 bool has_payload) {
  std::string out(method);
  out += '\n';
  out += params;
  if (has_payload) {
    out += '\0';
    out += payload;
  }
  return out;
}

// ---- the JSON tree the mutator works on --------------------------------------------------------

// A JSON value as written: member order and repeated keys kept, scalars as their text.
struct Node {
  enum class Kind : uint8_t { Scalar, Array, Object } kind = Kind::Scalar;
  std::string raw;             // a scalar's text
  std::string key;             // a member's key, in an object
  std::vector<Node> children;  // the elements or the members
};

Node member(std::string key, Node value) {
  value.key = std::move(key);
  return value;
}

Node read_node(json::Reader& r) {
  Node n;
  const int c = r.peek_ws();
  if (c == '{') {
    n.kind = Node::Kind::Object;
    r.begin_object("an object");
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (r.next_key(first, scratch, key)) {
      std::string k(key);
      r.read_colon();
      n.children.push_back(member(std::move(k), read_node(r)));
    }
    r.end_object();
  } else if (c == '[') {
    n.kind = Node::Kind::Array;
    r.begin_array("an array");
    bool first = true;
    while (r.next_element(first)) n.children.push_back(read_node(r));
    r.end_array();
  } else {
    const size_t start = r.offset();
    r.skip_value();
    n.raw = std::string(r.source_text().substr(start, r.offset() - start));
  }
  return n;
}

std::optional<Node> parse_tree(std::string_view text) {
  try {
    json::Reader r(text, json::Input::Text);
    Node n = read_node(r);
    r.finish();
    return n;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

void write_node(std::string& out, const Node& n) {
  switch (n.kind) {
    case Node::Kind::Scalar: out += n.raw; return;
    case Node::Kind::Array:
      out += '[';
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out += ',';
        write_node(out, n.children[i]);
      }
      out += ']';
      return;
    case Node::Kind::Object:
      out += '{';
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out += ',';
        json::append_json_string(out, n.children[i].key);
        out += ':';
        write_node(out, n.children[i]);
      }
      out += '}';
      return;
  }
}

Node scalar(std::string raw) {
  Node n;
  n.raw = std::move(raw);
  return n;
}

// ---- values ------------------------------------------------------------------------------------

using Rng = std::minstd_rand;

size_t below(Rng& rng, size_t n) {
  return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}
bool chance(Rng& rng, size_t in) { return below(rng, in) == 0; }

// Values that readers and handlers meet rarely: edges of every number kind, empty, long,
// control and broken texts, paths and addresses, deep nesting.
std::vector<std::string> awkward_values(const std::string& closed) {
  std::vector<std::string> out = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1",
      "-1",
      "2",
      "0.5",
      "-1.5",
      "1e308",
      "-1e308",
      "1e-320",
      "255",
      "256",
      "65536",
      "4294967295",
      "4294967296",
      "2147483648",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "123456789012345678901234567890",
      R"("")",
      R"(" ")",
      R"("\u0000")",
      R"("\ud800")",
      R"("\udc00\ud800")",
      R"("a\u0000b")",
      R"("\n\r\t")",
      R"("\u001b[2J")",
      "\"\xff\xfe\"",
      "\"\xc3\x28\"",
      R"("../../../../../../etc/passwd")",
      R"("/")",
      R"(".")",
      R"("..")",
      R"("/dev/zero")",
      R"("/proc/self/mem")",
      R"("%s%n%x")",
      R"("' OR 1=1 --")",
      R"("; rm -rf /")",
      R"x("$(id)")x",
      R"("\\\\?\\C:\\x")",
      R"("file:///etc/passwd")",
      "\"http://" + closed + "/\"",
      "\"https://" + closed + "/v1\"",
      R"("http://[::1]:1/")",
      R"x("javascript:alert(1)")x",
      R"("2026-13-45T25:61:61Z")",
      R"("0000-00-00")",
      R"("NaN")",
      R"("-1")",
      R"("ÿ")",
      R"("ẞ")",
      R"("\ud83d\ude00")",
      "[]",
      "{}",
      "[null]",
      "[[]]",
      R"({"":null})",
      R"([0,"",{},[]])",
  };
  out.push_back("\"" + std::string(70000, 'a') + "\"");
  out.push_back("\"" + std::string(300, '/') + "\"");
  out.push_back(std::string(200, '[') + std::string(200, ']'));
  std::string deep;
  for (int i = 0; i < 140; ++i) deep += "{\"a\":";
  deep += "0";
  deep += std::string(140, '}');
  out.push_back(deep);
  return out;
}

class Mutator {
 public:
  Mutator(const Catalog& catalog, const Ids& ids, const std::string& closed)
      : catalog_(catalog), ids_(ids), awkward_(awkward_values(closed)) {}

  // A value of the catalog's type text (a record name, "string | null", "u32[]", ...).
  Node value_of(std::string_view type, Rng& rng, int depth = 0) const {
    if (chance(rng, 8) || depth > 4) return awkward(rng);
    std::string t(type);
    if (t.ends_with(" | null")) {
      if (chance(rng, 4)) return scalar("null");
      t.resize(t.size() - 7);
    }
    if (t.ends_with("[]")) {
      std::string inner = t.substr(0, t.size() - 2);
      if (inner.starts_with('(') && inner.ends_with(')')) inner = inner.substr(1, inner.size() - 2);
      Node n;
      n.kind = Node::Kind::Array;
      const size_t count = below(rng, 4);
      for (size_t i = 0; i < count; ++i) n.children.push_back(value_of(inner, rng, depth + 1));
      return n;
    }
    if (t.starts_with('{')) {
      const size_t colon = t.rfind(": ");
      const std::string inner =
          colon == std::string::npos ? "any" : t.substr(colon + 2, t.size() - colon - 3);
      Node n;
      n.kind = Node::Kind::Object;
      const size_t count = below(rng, 3);
      for (size_t i = 0; i < count; ++i) {
        n.children.push_back(member(some_key(rng), value_of(inner, rng, depth + 1)));
      }
      return n;
    }
    if (t.starts_with('"')) {
      // An enumeration: one of its texts.
      std::vector<std::string> texts;
      for (size_t at = t.find('"'); at != std::string::npos;) {
        const size_t end = t.find('"', at + 1);
        if (end == std::string::npos) break;
        texts.push_back(t.substr(at, end - at + 1));
        at = t.find('"', end + 1);
      }
      if (!texts.empty()) return scalar(texts[below(rng, texts.size())]);
    }
    if (t == "string") return scalar(catalog_.strings[below(rng, catalog_.strings.size())]);
    if (t == "boolean") return scalar(chance(rng, 2) ? "true" : "false");
    if (t == "u8") return scalar(pick(rng, {"0", "1", "255", "256", "-1"}));
    if (t == "u32")
      return scalar(pick(rng, {"0", "1", "2", "250", "4294967295", "4294967296", "-1"}));
    if (t == "u64" || t == "i64" || t == "number") {
      return scalar(pick(rng, {"0", "1", "2", "10", "60", "1000", "-1", "9223372036854775807",
                               "18446744073709551615", "-9223372036854775808", "1.5"}));
    }
    if (const Record* r = catalog_.record(t)) return record_value(*r, rng, depth);
    // any
    if (chance(rng, 2)) return scalar(catalog_.strings[below(rng, catalog_.strings.size())]);
    return record_value(some_record(rng), rng, depth);
  }

  // Mutates `params` (the text of a JSON value) for a method whose record is `record`.
  std::string mutate_params(std::string_view params, const std::string& record, Rng& rng) const {
    std::optional<Node> tree = parse_tree(params);
    if (!tree) {
      const Record* r = catalog_.record(record);
      return r != nullptr && !r->example.empty() ? r->example : "{}";
    }
    std::vector<Site> sites;
    collect(*tree, "", record, sites);
    if (chance(rng, 3)) {
      use_workspace_ids(sites, rng);
      sites.clear();
      collect(*tree, "", record, sites);
    }
    const int rounds = 1 + static_cast<int>(below(rng, 3));
    for (int i = 0; i < rounds; ++i) {
      sites.clear();
      collect(*tree, "", record, sites);
      mutate_once(*tree, sites, rng);
    }
    std::string out;
    write_node(out, *tree);
    return out;
  }

  // The parameters of a method, made from its record's example (or its members).
  std::string fresh_params(const Method& m, Rng& rng) const {
    const Record* r = catalog_.record(m.record);
    if (r == nullptr) return chance(rng, 2) ? "{}" : "null";
    if (!r->example.empty() && !chance(rng, 4)) return r->example;
    std::string out;
    write_node(out, record_value(*r, rng, 0));
    return out;
  }

 private:
  // A place in the tree, with the type the catalog gives it (empty when unknown) and, for an
  // object, the record it holds.
  struct Site {
    Node* node;
    std::string type;
    std::string record;
  };

  static std::string pick(Rng& rng, std::initializer_list<const char*> texts) {
    return *(texts.begin() + below(rng, texts.size()));
  }

  Node awkward(Rng& rng) const { return scalar_or_tree(awkward_[below(rng, awkward_.size())]); }

  static Node scalar_or_tree(const std::string& text) {
    if (std::optional<Node> n = parse_tree(text)) return *n;
    return scalar(text);
  }

  std::string some_key(Rng& rng) const {
    if (chance(rng, 8)) return "";
    return catalog_.keys[below(rng, catalog_.keys.size())];
  }

  const Record& some_record(Rng& rng) const {
    auto it = catalog_.records.begin();
    std::advance(it, static_cast<long>(below(rng, catalog_.records.size())));
    return it->second;
  }

  Node record_value(const Record& r, Rng& rng, int depth) const {
    if (!r.example.empty() && chance(rng, 2)) return scalar_or_tree(r.example);
    Node n;
    n.kind = Node::Kind::Object;
    for (const Field& f : r.fields) {
      if (!f.required && !chance(rng, 3)) continue;
      const bool id = id_key(f.key) && f.type.starts_with("string") && !chance(rng, 3);
      n.children.push_back(member(f.key, id ? some_id(rng) : value_of(f.type, rng, depth + 1)));
    }
    return n;
  }

  // The record a type text names, if any ("X", "X | null").
  std::string record_of(std::string_view type) const {
    std::string t(type);
    if (t.ends_with(" | null")) t.resize(t.size() - 7);
    return catalog_.record(t) != nullptr ? t : std::string();
  }

  static std::string element_type(std::string_view type) {
    std::string t(type);
    if (t.ends_with(" | null")) t.resize(t.size() - 7);
    if (!t.ends_with("[]")) return "";
    t.resize(t.size() - 2);
    if (t.starts_with('(') && t.ends_with(')')) t = t.substr(1, t.size() - 2);
    return t;
  }

  void collect(Node& n, const std::string& type, const std::string& record,
               std::vector<Site>& out) const {
    out.push_back({&n, type, record});
    if (n.kind == Node::Kind::Object) {
      const Record* r = catalog_.record(record);
      for (Node& value : n.children) {
        std::string field_type;
        if (r != nullptr) {
          for (const Field& f : r->fields) {
            if (f.key == value.key) field_type = f.type;
          }
        }
        collect(value, field_type, record_of(field_type), out);
      }
    } else if (n.kind == Node::Kind::Array) {
      const std::string inner = element_type(type);
      const Record* r = catalog_.record(record);
      for (size_t i = 0; i < n.children.size(); ++i) {
        // The array form of a record: its members in declared order.
        std::string t = inner;
        if (t.empty() && r != nullptr && i < r->fields.size()) t = r->fields[i].type;
        collect(n.children[i], t, record_of(t), out);
      }
    }
  }

  // One change at a random place; a member keeps its key.
  void mutate_once(Node& root, std::vector<Site>& sites, Rng& rng) const {
    Site& site = sites[below(rng, sites.size())];
    const std::string key = site.node->key;
    change(root, site, sites, rng);
    site.node->key = key;
  }

  void change(Node& root, Site& site, std::vector<Site>& sites, Rng& rng) const {
    Node& n = *site.node;
    switch (below(rng, 10)) {
      case 0:
      case 1:  // a value of its own type
        n = value_of(site.type.empty() ? "any" : site.type, rng);
        return;
      case 2:  // an awkward value
        n = awkward(rng);
        return;
      case 3: {  // a member of its record (or any record's), added
        if (n.kind != Node::Kind::Object) {
          n = value_of(site.type.empty() ? "any" : site.type, rng);
          return;
        }
        const Record* r = catalog_.record(site.record);
        if (r != nullptr && !r->fields.empty() && !chance(rng, 4)) {
          const Field& f = r->fields[below(rng, r->fields.size())];
          n.children.insert(
              n.children.begin() + static_cast<long>(below(rng, n.children.size() + 1)),
              member(f.key, value_of(f.type, rng)));
        } else {
          n.children.push_back(member(some_key(rng), value_of("any", rng)));
        }
        return;
      }
      case 4:  // a member or an element removed
        if (n.kind != Node::Kind::Scalar && !n.children.empty()) {
          n.children.erase(n.children.begin() + static_cast<long>(below(rng, n.children.size())));
        }
        return;
      case 5:  // a member repeated, or an element
        if (n.kind != Node::Kind::Scalar && !n.children.empty()) {
          Node copy = n.children[below(rng, n.children.size())];
          if (n.kind == Node::Kind::Object && chance(rng, 2)) {
            copy = member(copy.key, value_of("any", rng));
          }
          n.children.push_back(std::move(copy));
        }
        return;
      case 6:  // an object in its array form, or the other way
        if (n.kind == Node::Kind::Object) {
          Node a;
          a.kind = Node::Kind::Array;
          const Record* r = catalog_.record(site.record);
          if (r != nullptr) {
            for (const Field& f : r->fields) {
              auto it = std::find_if(n.children.begin(), n.children.end(),
                                     [&](const Node& m) { return m.key == f.key; });
              if (it != n.children.end()) {
                a.children.push_back(member("", *it));
              } else if (chance(rng, 2)) {
                a.children.push_back(scalar("null"));
              } else {
                break;
              }
            }
          } else {
            for (const Node& m : n.children) a.children.push_back(member("", m));
          }
          if (chance(rng, 4)) a.children.push_back(awkward(rng));
          n = std::move(a);
        } else if (n.kind == Node::Kind::Array) {
          Node o;
          o.kind = Node::Kind::Object;
          for (Node& e : n.children) o.children.push_back(member(some_key(rng), std::move(e)));
          n = std::move(o);
        } else {
          Node a;
          a.kind = Node::Kind::Array;
          a.children.push_back(member("", std::move(n)));
          n = std::move(a);
        }
        return;
      case 7: {  // a copy of another part of the tree
        const Node copy = *sites[below(rng, sites.size())].node;
        if (&root != &n || copy.kind != Node::Kind::Scalar) n = copy;
        return;
      }
      case 8:  // a text of the catalog or an id of the workspace in place of a value
        n = chance(rng, 2) ? some_id(rng)
                           : scalar(catalog_.strings[below(rng, catalog_.strings.size())]);
        return;
      default:  // a fresh value of its record
        if (const Record* r = catalog_.record(site.record)) {
          n = record_value(*r, rng, 0);
        } else {
          n = value_of(site.type.empty() ? "any" : site.type, rng);
        }
        return;
    }
  }

  // An id the workspace holds (or a text of the catalog while it holds none).
  Node some_id(Rng& rng) const {
    if (ids_.pool.empty()) return scalar(catalog_.strings[below(rng, catalog_.strings.size())]);
    return scalar(ids_.pool[below(rng, ids_.pool.size())]);
  }

  // The ids of the tree (strings under an id's key) replaced by ids the workspace holds.
  void use_workspace_ids(std::vector<Site>& sites, Rng& rng) const {
    for (Site& site : sites) {
      Node& n = *site.node;
      if (!id_key(n.key)) continue;
      if (n.kind == Node::Kind::Scalar && n.raw.starts_with('"') && !chance(rng, 4)) {
        n = member(n.key, some_id(rng));
      } else if (n.kind == Node::Kind::Array) {
        for (Node& e : n.children) {
          if (e.kind == Node::Kind::Scalar && e.raw.starts_with('"')) e = some_id(rng);
        }
      }
    }
  }

  const Catalog& catalog_;
  const Ids& ids_;
  std::vector<std::string> awkward_;
};

Mutator* g_mutator = nullptr;

// ---- calls -------------------------------------------------------------------------------------

json::Value require_json(std::string_view what, const Method& m, std::string_view text) {
  try {
    return json::parse(text, json::Input::Bytes);
  } catch (const json::Error& e) {
    fault(std::string(what) + " of " + m.name + " is not JSON: " + e.what(), text.substr(0, 4096));
  }
}

// Reports an internal error (an exception that is none of the system's errors), once per
// method and text. A text that the parameters carry is not taken for one (libFuzzer learns the
// words this function compares and puts them into inputs).
void note_failure(const Method& m, const Input& in, const dispatch::FacadeError& error) {
  constexpr std::string_view kInternal = "internal error: ";
  const std::string message = error.rejection_message();
  if (error.kind() != dispatch::FacadeError::Kind::Message || !message.starts_with(kInternal) ||
      in.params.find("internal error") != std::string_view::npos) {
    return;
  }
  const std::lock_guard<std::mutex> lock(g_state->seen_mutex);
  const std::string key = m.name + ": " + message.substr(0, 200);
  if (g_state->internal_errors.insert(key).second) {
    std::fprintf(stderr, "router fuzz: %s\n", key.c_str());
  }
}

void call(const Method& m, const Input& in) {
  sdk::NorvaKit& kit = *g_state->kit;
  const dispatch::FamilyList families = node::addon_families();
  if (m.route == "bytes") {
    dispatch::BytesOutcome outcome = dispatch::route_bytes(families, kit, m.name, in.params);
    if (outcome.reply) require_json("the metadata", m, outcome.reply->meta_json);
    if (outcome.error) note_failure(m, in, *outcome.error);
    if (!outcome.reply && !outcome.error) return;  // none: JavaScript null
    return;
  }
  dispatch::FacadeReply reply = dispatch::FacadeReply::success("null");
  if (m.route == "with-bytes") {
    std::vector<uint8_t> payload(in.payload.begin(), in.payload.end());
    reply = dispatch::route_with_bytes(families, kit, m.name, in.params, std::move(payload));
  } else if (m.route == "stream") {
    const dispatch::EventSink sink = [&m](std::string event) {
      require_json("an event", m, event);
    };
    reply = dispatch::route_stream(families, kit, m.name, in.params, sink);
  } else {
    reply = dispatch::route_json(families, kit, m.name, in.params);
  }
  if (reply.ok()) {
    harvest(require_json("the reply", m, reply.json()), false, g_state->ids);
  } else {
    note_failure(m, in, reply.error());
  }
}

// The workspace every process starts with: a notebook with a staged PDF and a text artifact, a
// conversation, a context source, a folder, a job, a run and an assistant, whose ids the
// mutator then uses ("$NB" stands for the notebook's id).
void make_fixture() {
  struct Step {
    const char* route;
    const char* method;
    const char* params;
  };
  constexpr Step kSteps[] = {
      {"call", "notebooks.create", R"({"name":"Loan 1042"})"},
      {"call", "chat.createSession", R"({"title":"Loan 1042"})"},
      {"with-bytes", "stagedFiles.create",
       R"({"notebookId":"$NB","fileName":"loan-file.pdf","mimeType":"application/pdf"})"},
      {"call", "artifacts.save",
       R"({"notebookId":"$NB","input":{"provenance":"source","type":"text","mimeType":"text/plain","content":[71,114,111,115,115,32,112,97,121]}})"},
      {"call", "context.createSource",
       R"({"input":{"name":"Rates","type":"text","fileName":"rates.csv","keyColumns":[],"columnNames":[]}})"},
      {"call", "notebooks.createFolder", R"({"name":"Auto loans"})"},
      {"call", "jobs.create", R"({"name":"Inbox","kind":"poll-inbox","intervalMinutes":60})"},
      {"call", "runs.create",
       R"({"notebookId":"$NB","input":{"id":"run-1","workflowId":"intake"}})"},
      {"call", "userAssistants.create", R"({"name":"Loan 1042"})"},
  };
  std::ifstream pdf(std::string(NORVA_FUZZ_SOURCE_DIR) + "/norva-quarn/fuzz/corpus/text.pdf",
                    std::ios::binary);
  std::stringstream read;
  read << pdf.rdbuf();
  const std::string bytes = read.str();
  std::string notebook;
  for (const Step& step : kSteps) {
    std::string params = step.params;
    if (const size_t at = params.find("$NB"); at != std::string::npos) {
      params.replace(at, 3, notebook);
    }
    const Method* method = nullptr;
    for (const Method& m : g_state->catalog.methods) {
      if (m.route == step.route && m.name == step.method) method = &m;
    }
    if (method == nullptr) continue;
    dispatch::FacadeReply reply =
        std::string_view(step.route) == "with-bytes"
            ? dispatch::route_with_bytes(node::addon_families(), *g_state->kit, method->name,
                                         params, std::vector<uint8_t>(bytes.begin(), bytes.end()))
            : dispatch::route_json(node::addon_families(), *g_state->kit, method->name, params);
    if (!reply.ok()) {
      std::fprintf(stderr, "router fuzz: the workspace's %s failed: %s\n", step.method,
                   reply.error().rejection_message().c_str());
      continue;
    }
    const json::Value answer = json::parse(reply.json());
    harvest(answer, false, g_state->ids);
    if (notebook.empty()) notebook = text_of(answer.find("id"));
  }
}

void show_time_spent() {
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [line, spent] : g_state->spent) {
    order.emplace_back(spent.second, line + " (" + std::to_string(spent.first) + " calls)");
  }
  std::sort(order.rbegin(), order.rend());
  std::fprintf(stderr, "router fuzz: %zu methods called; the most time:\n", order.size());
  for (size_t i = 0; i < order.size() && i < 10; ++i) {
    std::fprintf(stderr, "  %8.1f s  %s\n", order[i].first, order[i].second.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as under Node
  // Never destroyed: the kit's threads may still run while the process exits.
  auto* state = new State;
  state->sandbox = enter_scratch_sandbox(*argc, *argv);
  state->catalog = load_catalog();
  g_state = state;
  g_mutator = new Mutator(state->catalog, state->ids, state->sandbox.closed);
  dispatch::attach_runtime();
  sdk::NorvaKitOptions options;
  options.config_dir = state->sandbox.scratch + "/config";
  options.notebooks_dir = state->sandbox.scratch + "/notebooks";
  options.keychain_service = "norva-router-fuzz";
  state->kit = node::open_addon_kit(options, sdk::KitOpenHooks());
  make_fixture();
  std::atexit(show_time_spent);
  std::fprintf(stderr, "router fuzz: %zu methods, %zu ids, scratch %s, closed port %s\n",
               state->catalog.methods.size(), state->ids.pool.size(),
               state->sandbox.scratch.c_str(), state->sandbox.closed.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const Method& m = g_state->catalog.pick(in.method);
  const auto start = std::chrono::steady_clock::now();
  call(m, in);
  auto& [calls, seconds] = g_state->spent[m.line];
  ++calls;
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  Rng rng(seed);
  const Input in = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const Method* m = &g_state->catalog.pick(in.method);
  std::string method(m->line);
  std::string params(in.params);
  std::string payload(in.payload);
  bool has_payload = in.has_payload || m->route == "with-bytes";
  switch (below(rng, 16)) {
    case 0: {  // another method, with its example
      m = &g_state->catalog.methods[below(rng, g_state->catalog.methods.size())];
      method = m->line;
      params = g_mutator->fresh_params(*m, rng);
      has_payload = m->route == "with-bytes";
      break;
    }
    case 1:
    case 2:
    case 3:
    case 4: {  // the parameters as bytes
      params.resize(std::max<size_t>(params.size() * 2, 64));
      const size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(params.data()), in.params.size(),
                                        params.size());
      params.resize(n);
      break;
    }
    case 5:
      if (has_payload) {  // the bytes
        payload.resize(std::max<size_t>(payload.size() * 2, 64));
        const size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(payload.data()),
                                          in.payload.size(), payload.size());
        payload.resize(n);
        break;
      }
      [[fallthrough]];
    default: params = g_mutator->mutate_params(params, m->record, rng); break;
  }
  std::string out = join(method, params, payload, has_payload);
  // Too long for libFuzzer's bound: a mutation of the bytes instead.
  if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
