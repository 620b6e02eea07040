/*
 * Runs one sync as up to three GETs in turn, for the manifest, the configuration and the
 * provisioning, and gathers their outcomes in one HqSyncResult. Each request is a SyncStep whose
 * answer function judges the status, and send_with_retries repeats it against a deadline that all
 * of them share. The configuration depends on the manifest, but provisioning is fetched either
 * way, so a failed manifest does not stop the key from being refreshed. Request failures are
 * recorded in the result instead of thrown. hq_sync_state_update then turns a result into a patch
 * for the stored state.
 */
#include "norva-hq-sync/src/sync.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "norva-hq-sync/src/artifact.hpp"
#include "norva-hq-sync/src/secrets.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::hq_sync {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Read limit, in bytes, for the body of a refused answer, which serves only as an excerpt in the
// error message.
constexpr uint64_t kErrorBodyLimit = 8192;

// Folds missing and blank into none, so sync_with_hq needs a single test for each setting; "  abc
// " becomes "abc".
std::optional<std::string> trimmed_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = json::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// One request of the sync: its address, label, headers and time-out, and what an answer means.
struct SyncStep {
  std::string url;
  // Names the request in error messages. It is a view, so it must refer to text that outlives the
  // step, as the string literals used here do.
  std::string_view label;
  std::vector<inference::HttpHeader> headers;
  // The limit of the first attempt; the limits of later attempts are worked out from it.
  uint64_t base_timeout_ms = 0;
  // Turns an answer into the step's body, or throws HqSyncError.
  std::function<std::string(inference::HttpResponse&)> answer;
};

// The answer function reads the body, so a transport failure can still surface after the headers
// have arrived. It is converted here because the retry loop catches only HqSyncError.
std::string send_once(const HqClient& client, const SyncStep& step, uint64_t timeout_ms) {
  inference::HttpResponse response = send_hq_get(client, step.url, step.headers, timeout_ms);
  try {
    return step.answer(response);
  } catch (const inference::HttpError& e) {
    throw transport_error(e);
  }
}

// The step under the retry schedule against `deadline`; the first attempt is always sent.
std::string send_with_retries(const HqClient& client, const SyncStep& step,
                              Clock::time_point deadline) {
  platform::Env& env = client.env;
  uint64_t timeout = step.base_timeout_ms;
  // The loop has no end condition: it ends by returning a body or by rethrowing. `retries` is 0
  // when the first failure is judged.
  for (size_t retries = 0;; ++retries) {
    try {
      return send_once(client, step, timeout);
    } catch (const HqSyncError& failure) {
      // Measured after the failure, so the time the attempt took is already spent. The value can
      // be negative once the deadline has passed.
      const auto remaining =
          std::chrono::duration_cast<milliseconds>(deadline - env.monotonic_now());
      const auto delay = retry_delay(client, failure, retries, remaining);
      // No delay means no further attempt, and the failure just caught goes on to the caller
      // unchanged.
      if (!delay) throw;
      env.sleep_for(*delay);
      // The time is measured again because the sleep used some of it: with 10 s left before a 2 s
      // delay, about 8 s go into the next limit. The base time-out is passed rather than the last
      // one, so adjustments do not build on each other.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - env.monotonic_now());
      timeout = retry_timeout_ms(step.base_timeout_ms, left);
    }
  }
}

// Reads from the body, so only the refusal branches call it; the success path reads the body
// itself under its own limit.
std::string error_excerpt(inference::HttpResponse& response) {
  return body_excerpt(read_capped_text(response, kErrorBodyLimit, true));
}

// Does nothing unless the status yields a redirect error. The answer functions call it first, so
// that a redirect gets its own error instead of the general one for statuses outside 2xx.
void refuse_redirect(std::string_view label, uint16_t status) {
  if (auto e = redirect_refused_error(label, status)) throw *e;
}

// Converts the parser's error to the one type that fetch_manifest catches. Decoding happens after
// the retry loop, so a malformed manifest is not requested again.
HqManifest decode_manifest(const std::string& body) {
  try {
    return json::parse_params<HqManifest>(body);
  } catch (const json::Error& e) {
    throw HqSyncError::json(e.what());
  }
}

// Meant for text that has already failed to decode: it is read again as plain JSON to tell why. If
// that fails at the end of the text the class is Eof, if earlier it is Syntax, and if the JSON is
// well formed the fault lies in its content, Data. A lone "[]" is well formed and so gives Data.
std::string_view json_failure_class(std::string_view text) {
  json::Reader reader(text, json::Input::Bytes);
  try {
    reader.skip_value();
    reader.finish();
  } catch (const json::Error&) {
    return reader.offset() >= text.size() ? "Eof" : "Syntax";
  }
  return "Data";
}

// The message is put together from the failure class and the position, not from the parser's text
// as in decode_manifest. That way it quotes nothing from a body that can hold the execution key
// and the secrets.
ApiKeyWire decode_api_key(const std::string& body) {
  try {
    return json::parse_params<ApiKeyWire>(body);
  } catch (const json::Error& e) {
    const json::Position at = e.position().value_or(json::Position{});
    throw HqSyncError::json(fmt::format("/api-key {} error at line {} column {}",
                                        json_failure_class(body), at.line, at.column));
  }
}

// Doubles 30000 to 60000, but stays at the maximum where the product would wrap round to a short
// time-out.
uint64_t saturating_double(uint64_t ms) { return ms > UINT64_MAX / 2 ? UINT64_MAX : ms * 2; }

}  // namespace

// Used for problems found before a request is sent; everything but the error keeps its default.
HqSyncResult failed_sync_result(std::string error) {
  HqSyncResult result;
  result.error = std::move(error);
  return result;
}

std::string classify_sync_failure(const HqSyncError& error) {
  if (error.kind() == HqSyncErrorKind::Network) {
    const std::string_view text = error.message();
    // The match is case-sensitive and relies on the wording of network errors. It is limited to
    // the Network kind, so an HTTP error whose quoted body mentions a timeout is not mistaken for
    // one.
    if (text.find("timeout") != std::string_view::npos ||
        text.find("deadline") != std::string_view::npos) {
      return "Config sync timed out - proxy may be unreachable";
    }
  }
  return fmt::format("Config sync failed: {}", error.what());
}

std::string format_sync_timestamp(std::chrono::system_clock::time_point t) {
  return platform::format_utc_millis(t);
}

namespace {

// What the three requests of a sync share: the service's address, the token's header, the
// per-request time-out and the deadline of the whole sync.
struct SyncRound {
  // The client and the base address are held by reference, so a round must not outlive the
  // sync_with_hq call that owns them.
  const HqClient& client;
  const std::string& base;
  inference::HttpHeader token_header;
  uint64_t base_timeout = 0;
  // One fixed point in time for the whole sync: what a slow manifest uses up is missing for the
  // retries of the later requests.
  Clock::time_point deadline;
};

// The first failure is the sync's error and standing; later ones are not reported.
void record_failure(HqSyncResult& result, const HqSyncError& e, std::string text) {
  // The text is passed separately from the error because provisioning words its failures
  // differently from classify_sync_failure.
  if (!result.error) {
    result.error = std::move(text);
    result.standing = e.standing();
  }
}

// The manifest; none (the failure recorded) when it cannot be had.
std::optional<HqManifest> fetch_manifest(const SyncRound& round, HqSyncResult& result) {
  try {
    SyncStep step{hq_endpoint(round.base, "/manifest"),
                  "GET /manifest",
                  {round.token_header},
                  round.base_timeout,
                  [](inference::HttpResponse& r) {
                    const uint16_t status = r.status();
                    refuse_redirect("GET /manifest", status);
                    // Only this status carries a standing here. Rejected later makes
                    // hq_sync_state_update clear the stored key, so it must not be attached to
                    // passing failures.
                    if (status == 401) {
                      throw HqSyncError::http(
                          "GET /manifest", 401,
                          fmt::format("Norva API key rejected (401) on /manifest - body: {}",
                                      error_excerpt(r)),
                          HqStanding::Rejected);
                    }
                    if (status < 200 || status > 299) {
                      throw HqSyncError::http("GET /manifest", status, error_excerpt(r));
                    }
                    return read_capped_text(r, kApiAnswerLimit, false);
                  }};
    // Decoding is inside the try block, so an unreadable manifest is recorded like a failed
    // request and also yields none.
    return decode_manifest(send_with_retries(round.client, step, round.deadline));
  } catch (const HqSyncError& e) {
    record_failure(result, e, classify_sync_failure(e));
  }
  return std::nullopt;
}

// The configuration when the manifest says it changed (or a download is forced), prepared as
// the replica database; the manifest's version otherwise.
void fetch_config(const SyncRound& round, const SyncConfigRequest& request,
                  const HqManifest& manifest, HqSyncResult& result) {
  // Downloads when there is no local hash, when it differs from the manifest's, or when forced.
  // The hashes are compared as exact text, so a difference in letter case alone counts as a
  // change.
  const bool download = !request.local_config_sha256 ||
                        *request.local_config_sha256 != manifest.sha256 ||
                        request.force_download_config;
  if (!download) {
    // The local copy is current, so the manifest's values are reported while config_updated and
    // the replica path stay untouched.
    result.config_sha256 = manifest.sha256;
    result.config_version = manifest.version;
    return;
  }
  std::optional<std::string> artifact;
  // The smaller of the announced size and the fixed limit bounds the read: an announced 5000 bytes
  // gives a limit of 5000, and an oversized announcement cannot raise it above the fixed one.
  const uint64_t limit = std::min(manifest.size_bytes, kConfigArtifactLimit);
  try {
    // This request starts with twice the time-out of the other two, as it carries the whole
    // artifact. It gives a 401 no standing of its own; the verdicts on the token come from
    // /manifest and /api-key.
    SyncStep step{hq_endpoint(round.base, "/config"),
                  "GET /config",
                  {round.token_header},
                  saturating_double(round.base_timeout),
                  [limit](inference::HttpResponse& r) {
                    const uint16_t status = r.status();
                    refuse_redirect("GET /config", status);
                    if (status < 200 || status > 299) {
                      throw HqSyncError::http("GET /config", status, error_excerpt(r));
                    }
                    return read_capped_body(r, limit, false);
                  }};
    artifact = send_with_retries(round.client, step, round.deadline);
  } catch (const HqSyncError& e) {
    record_failure(result, e, classify_sync_failure(e));
  }
  if (artifact) {
    // A database that cannot be prepared ends the whole sync.
    const std::filesystem::path db =
        prepare_config_database(request.temp_root_dir, *artifact, round.client.env);
    // Reached only when the database is ready. After a failed download the hash stays unset,
    // hq_sync_state_update leaves the stored one alone, and the next sync can see the difference
    // again.
    result.replica_db_path = db.string();
    result.config_updated = true;
    result.config_sha256 = manifest.sha256;
    result.config_version = manifest.version;
  }
}

// The provisioning: the institution, its capabilities and its secrets, opened with the token.
void fetch_provisioning(const SyncRound& round, const SyncConfigRequest& request,
                        const std::string& token, HqSyncResult& result) {
  try {
    std::vector<inference::HttpHeader> headers{round.token_header};
    // This only asks for the sealed form; the answer goes through open_sealed_secrets whether or
    // not the header was sent.
    if (request.sealed_secrets) headers.push_back({"X-Norva-Secrets-Format", "sealed-v1", false});
    SyncStep step{hq_endpoint(round.base, "/api-key"), "GET /api-key", std::move(headers),
                  round.base_timeout, [](inference::HttpResponse& r) {
                    const uint16_t status = r.status();
                    refuse_redirect("GET /api-key", status);
                    if (status == 401) {
                      throw HqSyncError::http(
                          "GET /api-key", 401,
                          fmt::format("Norva API key rejected (401 on /api-key) - body: {}",
                                      error_excerpt(r)),
                          HqStanding::Rejected);
                    }
                    // On this endpoint a 503 is a verdict on the institution and leads to the
                    // stored key being cleared. On the other two it is an ordinary HTTP failure.
                    if (status == 503) {
                      throw HqSyncError::http(
                          "GET /api-key", 503,
                          fmt::format("This institution has been deprovisioned (503 on /api-key) "
                                      "- body: {}",
                                      error_excerpt(r)),
                          HqStanding::Deprovisioned);
                    }
                    if (status < 200 || status > 299) {
                      throw HqSyncError::http("GET /api-key", status, error_excerpt(r));
                    }
                    return read_capped_text(r, kApiAnswerLimit, false);
                  }};
    const ApiKeyWire wire = decode_api_key(send_with_retries(round.client, step, round.deadline));
    // Opening comes before the first assignment to the result, so if decoding or opening fails,
    // none of the provisioning fields are half filled.
    OpenedSecrets opened = open_sealed_secrets(wire, token);
    result.institution_id = std::move(opened.institution_id);
    result.institution_name = std::move(opened.institution_name);
    const TokenCapabilities& caps = opened.capabilities;
    result.allow_chat_mode = caps.allow_chat_mode;
    result.allow_diagnostic_recipes = caps.allow_diagnostic_recipes;
    result.allow_recipe_authoring = caps.allow_recipe_authoring;
    // An answer that does not mention voice mode lets it follow chat mode; an explicit false still
    // turns it off.
    result.allow_voice_mode = caps.allow_voice_mode.value_or(caps.allow_chat_mode);
    result.recipe_grants = caps.recipe_grants;
    // Has to be read before the next line moves the key out. An empty key is still stored in the
    // result, which sets an answer without a key apart from no answer at all.
    result.api_key_provisioned = !opened.execution_key.empty();
    result.execution_key = std::move(opened.execution_key);
    result.secrets = std::move(opened.secrets);
    result.sealed = std::move(opened.sealed);
  } catch (const HqSyncError& e) {
    record_failure(result, e,
                   fmt::format("API key fetch failed (LLM calls will not work): {}", e.what()));
    // A later failure still tells the install's standing when the first one did not.
    if (result.standing == HqStanding::Unknown) result.standing = e.standing();
  }
}

}  // namespace

HqSyncResult sync_with_hq(const SyncConfigRequest& request, const HqClient& client) {
  // Settings are checked before any request, and a bad one is returned as a failed result, not
  // thrown.
  const auto base = trimmed_value(request.proxy_url);
  if (!base) return failed_sync_result("No proxy URL configured - set it in Settings");
  const auto token = trimmed_value(request.norva_api_key);
  if (!token) return failed_sync_result("No Norva API key configured - set it in Settings");
  if (!check_catalog_address(*base)) {
    return failed_sync_result(HqSyncError::catalog_url().what());
  }
  // A missing deadline and a deadline of 0 both mean the default, as does a per-request time-out
  // of 0 below.
  const uint64_t deadline_ms =
      request.deadline_ms.value_or(0) == 0 ? kDefaultDeadlineMs : *request.deadline_ms;
  const SyncRound round{
      .client = client,
      .base = *base,
      .token_header = {"X-Norva-Token", *token, true},
      .base_timeout = request.timeout_ms == 0 ? kDefaultTimeoutMs : request.timeout_ms,
      .deadline = inference::deadline_after(client.env.monotonic_now(), deadline_ms)};

  HqSyncResult result;
  // Without a manifest there is no hash or size to go by, so the configuration is skipped.
  if (const std::optional<HqManifest> manifest = fetch_manifest(round, result)) {
    fetch_config(round, request, *manifest, result);
  }
  fetch_provisioning(round, request, *token, result);
  return result;
}

// Computes the patch from its arguments alone, with `now` passed in, so all the times in one
// update agree.
HqSyncStatusUpdate hq_sync_state_update(const HqSyncResult& result,
                                        std::chrono::system_clock::time_point now,
                                        int64_t lease_ms) {
  HqSyncStatusUpdate update;
  RuntimeStatePatch& p = update.patch;
  const std::string now_text = format_sync_timestamp(now);
  p.last_sync_at = now_text;
  // A sync without an error clears the one stored by an earlier sync.
  p.last_sync_error = result.error ? PatchText(*result.error) : patch_clear();
  // Values the sync did not obtain are left out of the patch, so the stored ones survive a partial
  // failure.
  if (result.institution_id) p.institution_id = *result.institution_id;
  if (result.institution_name) p.institution_name = *result.institution_name;
  if (result.config_sha256) p.config_sha256 = *result.config_sha256;
  if (result.config_version) p.config_version = *result.config_version;
  p.recipe_grants = result.recipe_grants;
  p.allow_chat_mode = result.allow_chat_mode;
  p.allow_diagnostic_recipes = result.allow_diagnostic_recipes;
  p.allow_voice_mode = result.allow_voice_mode;
  p.allow_recipe_authoring = result.allow_recipe_authoring;
  // This test comes before the one for a key: if /manifest rejected the token but /api-key still
  // delivered a key, the rejection wins and the key is cleared. Setting the validity to the
  // present moment ends a running lease at once.
  if (result.standing == HqStanding::Rejected || result.standing == HqStanding::Deprovisioned) {
    p.deauthorized_at = now_text;
    p.authorization_valid_until = now_text;
    p.has_execution_key = false;
    update.execution_key = ExecutionKeyChange::Clear;
  } else if (result.execution_key) {
    using Sys = std::chrono::system_clock;
    const auto lease = milliseconds(lease_ms);
    const auto since = now.time_since_epoch();
    // The bounds are those of the system clock's own duration, which may be finer than
    // milliseconds and so cover a shorter span than a millisecond count could.
    const auto limit_max = std::chrono::duration_cast<milliseconds>(Sys::duration::max());
    const auto limit_min = std::chrono::duration_cast<milliseconds>(Sys::duration::min());
    const auto now_ms = std::chrono::duration_cast<milliseconds>(since);
    // The lease is subtracted from the bound instead of added to the time, as the sum could itself
    // overflow. With a bound of 1000, a lease of 300 and a time of 800, 800 > 700 refuses it. A
    // negative lease is tested against the lower bound, and a lease of 0 passes.
    if ((lease.count() > 0 && now_ms > limit_max - lease) ||
        (lease.count() < 0 && now_ms < limit_min - lease)) {
      throw HqSyncError::time("the authorisation lease leaves the representable time range");
    }
    const auto until = now + std::chrono::duration_cast<Sys::duration>(lease);
    p.last_successful_auth_at = now_text;
    p.authorization_valid_until = format_sync_timestamp(until);
    // A successful authorisation lifts an earlier deauthorisation.
    p.deauthorized_at = patch_clear();
    // An empty key, as in demo mode, still renews the lease and replaces the stored key, but the
    // flag then says there is none.
    p.has_execution_key = !result.execution_key->empty();
    update.execution_key = ExecutionKeyChange::Set;
    update.execution_key_value = *result.execution_key;
  }
  // Otherwise the /api-key step failed without a verdict: the stored key, its flag and the
  // authorisation times stay as they are.
  return update;
}

}  // namespace norva::hq_sync
