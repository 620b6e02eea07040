/*
 * Checks the stored sign-in settings against the issuer's discovery document and exchanges an
 * authorization code for tokens. Both operations read the issuer setting, bring it to normal form
 * with check_issuer and fetch the document anew with discover_issuer; no state is kept between
 * calls. redeem_code then passes that document to build_token_request, sends the result and picks
 * the token members out of the answer. test_connection reports a missing setting or a failed
 * discovery as an "ok": false result, while redeem_code throws.
 */
#include "norva-connectors/src/identity/oidc_signin/connector.hpp"

#include <fmt/format.h>

#include <span>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kProvider = "oidc-signin";
constexpr std::string_view kIssuerKey = "oidc_signin_issuer";
constexpr std::string_view kSecretKey = "oidc_signin_client_secret";
// In bytes, not characters; it bounds how much of the issuer's `error_description` reaches an
// error text.
constexpr size_t kLongestDescription = 300;

constexpr OperationRow kOperations[] = {
    {"test_connection", Effect::Read, false},
    {"redeem_code", Effect::Read, false},
};

constexpr ConnectorShape kShape{.id = kProvider,
                                .operations = kOperations,
                                .rule = HostRule::HostOnly,
                                .unsupported = kUnsupportedConnect};

// The member `key` of an object when it is a string.
const json::String* string_member(const json::Value& value, std::string_view key) {
  // The object check lets callers pass any value, including the null that parse_or_null gives. The
  // returned pointer points into `value`, so it must not outlive it.
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member != nullptr ? member->as_string() : nullptr;
}

// An argument: a string member, trimmed, that is not empty.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  const json::String* text = string_member(args, key);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(text->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An error reply may carry a page that is not JSON. Turning that into null lets redeem_code still
// report the HTTP status instead of a parse failure.
json::Value parse_or_null(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const std::exception&) {
    return json::Value(nullptr);
  }
}

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   const std::stop_token& stop) {
  return read_connector_setting(host, key, {}, host.host_environment(), stop);
}

// The longest beginning of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the end moves back to the
  // character's first byte. With limit 300 and a three-byte character at 298 to 300, bytes 300 and
  // 299 are continuations and the cut lands at 298. Reading text[end] is in range because the text
  // is longer than the limit here.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

json::Value test_connection(ConnectorHost& host, const std::stop_token& stop) {
  json::Value::Object result;
  const std::optional<std::string> stored = setting(host, kIssuerKey, stop);
  if (!stored) {
    result.insert_or_assign("error", json::Value(fmt::format("`{}` is not set", kIssuerKey)));
    result.insert_or_assign("ok", json::Value(false));
    return json::Value(std::move(result));
  }
  const std::string issuer = check_issuer(*stored);
  // Stored before the secret is looked up, so the later failures still tell which issuer was
  // tested.
  result.insert_or_assign("issuer", json::Value(issuer));
  // The secret is read to see that it is there; the test never sends it.
  if (!setting(host, kSecretKey, stop)) {
    result.insert_or_assign("error", json::Value(fmt::format("`{}` is not set", kSecretKey)));
    result.insert_or_assign("ok", json::Value(false));
    return json::Value(std::move(result));
  }
  try {
    discover_issuer(host, issuer, stop);
  } catch (const inference::InferenceCancelled&) {
    // A stop leaves as a cancellation; it must not be reported as a failed connection test.
    throw;
  } catch (const std::exception& e) {
    result.insert_or_assign("error", json::Value(chain_text(e)));
    result.insert_or_assign("ok", json::Value(false));
    return json::Value(std::move(result));
  }
  result.insert_or_assign("ok", json::Value(true));
  return json::Value(std::move(result));
}

json::Value redeem_code(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  const std::optional<std::string> stored = setting(host, kIssuerKey, stop);
  auto not_set_up = [](std::string_view key) {
    return ConnectorError::not_configured(
        kProvider,
        fmt::format("Sign-in is not set up: `{}` is missing in Connected Systems.", key));
  };
  if (!stored) throw not_set_up(kIssuerKey);
  const std::string issuer = check_issuer(*stored);
  const std::optional<std::string> given = text_arg(args, "issuer");
  if (!given) throw MessageError("provide `issuer`");
  // Both sides go through check_issuer, so a trailing "/" or outer blanks make no difference. The
  // comparison comes before the secret is read and before anything is sent.
  const std::string asked = check_issuer(*given);
  if (asked != issuer) {
    throw MessageError(fmt::format("Sign-in is set up for {}, not {}.", issuer, asked));
  }
  const std::optional<std::string> secret = setting(host, kSecretKey, stop);
  if (!secret) throw not_set_up(kSecretKey);
  const json::Value document = discover_issuer(host, issuer, stop);
  // The caller's remaining arguments are checked in here, so a missing `code` shows up only after
  // discovery has succeeded.
  const ConnectorHttpRequest request = build_token_request(document, args, *secret);

  HttpReply reply;
  try {
    // Sent directly, without the retries discovery uses: an authorization code is meant for one
    // use, so repeating the request after a lost reply could be refused.
    reply = host.host_connector_http_client(request, stop);
  } catch (const chat::HostError&) {
    // A host error that arrives once a stop was requested counts as the cancellation; otherwise it
    // goes on unchanged.
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    throw;
  }
  const json::Value body = parse_or_null(reply.body);
  if (reply.status < 200 || reply.status > 299) {
    const json::String* code = string_member(body, "error");
    const json::String* description = string_member(body, "error_description");
    // For example, "invalid_grant" with the description "code expired" gives "invalid_grant code
    // expired".
    const std::string detail = fmt::format(
        "{} {}", code != nullptr ? code->view() : std::string_view("no error code"),
        description != nullptr ? cut_at_boundary(description->view(), kLongestDescription)
                               : std::string_view());
    throw ConnectorError::http(
        kProvider, "redeem_code", reply.status, detail,
        fmt::format("{} refused the code (HTTP {}): {}", issuer, reply.status, detail));
  }
  // A 2xx answer that is not JSON is null by now and ends in the same error as an object without
  // the token. Past this check `body` is known to be an object.
  const json::Value* id_token = body.is_object() ? body.find("id_token") : nullptr;
  if (id_token == nullptr || !id_token->is_string()) {
    throw MessageError(
        fmt::format("{} answered with no ID token: is `openid` in the scopes?", issuer));
  }
  json::Value::Object result;
  // Members the issuer left out become null, so the result has the same keys on each success.
  // Values keep their JSON type, and other members of the answer, such as a refresh token, are
  // dropped.
  for (std::string_view member :
       {"id_token", "access_token", "token_type", "expires_in", "scope"}) {
    const json::Value* value = body.find(member);
    result.insert_or_assign(member, value != nullptr ? *value : json::Value(nullptr));
  }
  return json::Value(std::move(result));
}

class OidcSigninConnector final : public TableConnector {
 public:
  OidcSigninConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row, size_t,
                  json::Value args, std::stop_token stop) const override {
    // Whatever row is not "test_connection" runs redeem_code, so a row added to kOperations needs
    // its own branch here.
    if (row.name == "test_connection") return test_connection(host, stop);
    return redeem_code(host, args, stop);
  }
};

}  // namespace

std::string check_issuer(std::string_view text) {
  // Text that is not valid UTF-8 skips the trimming and is turned down by the checks below.
  std::string_view issuer = json::is_valid_utf8(text) ? json::trim_unicode(text) : text;
  while (issuer.ends_with('/')) issuer.remove_suffix(1);
  constexpr std::string_view kScheme = "https://";
  if (!issuer.starts_with(kScheme)) throw MessageError("the issuer must be an https address");
  bool usable = issuer.size() > kScheme.size() && json::is_valid_utf8(issuer);
  // next_code_point moves `pos` forward itself, which is why the loop has no step. Removing
  // slashes can uncover a blank that trimming did not see, as in "host /", and this scan catches
  // it.
  for (size_t pos = kScheme.size(); usable && pos < issuer.size();) {
    const uint32_t c = json::next_code_point(issuer, pos);
    if (c == '#' || c == '?' || json::is_unicode_white_space(c)) usable = false;
  }
  if (!usable) throw MessageError(fmt::format("`{}` is not an issuer address", issuer));
  return std::string(issuer);
}

json::Value discover_issuer(ConnectorHost& host, std::string_view issuer, std::stop_token stop) {
  const std::string url = fmt::format("{}/.well-known/openid-configuration", issuer);
  RetryingSend send;
  send.provider = kProvider;
  send.transport = kCommonRetryWaits;
  send.failure_message = [issuer](uint32_t) {
    return fmt::format("{} could not be reached", issuer);
  };
  const HttpReply reply = send_with_retries(
      host,
      [&url] {
        ConnectorHttpRequest request;
        request.method = "GET";
        request.url = url;
        request.headers.emplace_back("Accept", "application/json");
        return request;
      },
      nullptr, send, stop);
  if (reply.status < 200 || reply.status > 299) {
    throw ConnectorError::http(
        kProvider, "discover", reply.status, {},
        fmt::format("{} answered its discovery document with HTTP {}", issuer, reply.status));
  }
  json::Value document;
  try {
    document = json::parse(reply.body);
  } catch (const std::exception&) {
    throw MessageError(fmt::format("{}'s discovery document is not JSON", issuer));
  }
  const json::String* named = string_member(document, "issuer");
  // Only the document's name is normalized here, so `issuer` must already be in normal form: with
  // a trailing "/" it would never match.
  if (named == nullptr || check_issuer(named->view()) != issuer) {
    throw MessageError(fmt::format("{}'s discovery document names another issuer", issuer));
  }
  const json::String* endpoint = string_member(document, "token_endpoint");
  // redeem_code posts the code and the client secret to this address, hence the demand for https.
  if (endpoint == nullptr || !endpoint->view().starts_with("https://")) {
    throw MessageError(fmt::format("{}'s discovery document has no https token endpoint", issuer));
  }
  return document;
}

ConnectorHttpRequest build_token_request(const json::Value& document, const json::Value& args,
                                         std::string_view client_secret) {
  const json::String* endpoint = string_member(document, "token_endpoint");
  if (endpoint == nullptr) throw MessageError("the discovery document has no token endpoint");
  // Filled in the order of kNames, which the indexes below rely on and which decides the missing
  // argument that is reported first.
  std::string values[4];
  constexpr std::string_view kNames[] = {"client_id", "code", "code_verifier", "redirect_uri"};
  for (size_t i = 0; i < 4; ++i) {
    std::optional<std::string> value = text_arg(args, kNames[i]);
    if (!value) throw MessageError(fmt::format("provide `{}`", kNames[i]));
    values[i] = std::move(*value);
  }
  const std::string& client_id = values[0];
  // The pairs are views into `values` and `client_secret`, which must stay unchanged until the
  // body is joined.
  std::vector<std::pair<std::string_view, std::string_view>> form = {
      {"grant_type", "authorization_code"},
      {"code", values[1]},
      {"code_verifier", values[2]},
      {"redirect_uri", values[3]},
  };

  bool basic = true;
  const json::Value* methods =
      document.is_object() ? document.find("token_endpoint_auth_methods_supported") : nullptr;
  if (methods != nullptr && methods->is_array()) {
    auto holds = [&](std::string_view name) {
      for (const json::Value& method : *methods->as_array()) {
        if (method.is_string() && method.as_string()->view() == name) return true;
      }
      return false;
    };
    // The form is used only when the list offers "client_secret_post" without
    // "client_secret_basic". A list with both, with neither, or no list at all gives Basic.
    basic = holds("client_secret_basic") || !holds("client_secret_post");
  }

  ConnectorHttpRequest request;
  request.method = "POST";
  request.url = endpoint->str();
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Accept", "application/json");
  if (basic) {
    // Each half is encoded before joining, so the separating colon itself stays as it is.
    const std::string pair =
        encode_path_segment(client_id) + ":" + encode_path_segment(client_secret);
    request.headers.emplace_back(
        "Authorization",
        "Basic " + crypto::base64_encode(std::span<const uint8_t>(
                       reinterpret_cast<const uint8_t*>(pair.data()), pair.size())));
  } else {
    form.emplace_back("client_id", client_id);
    form.emplace_back("client_secret", client_secret);
  }
  std::string body;
  // Names are written as they stand and only values are encoded; the body begins
  // "grant_type=authorization_code&code=".
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += encode_path_segment(value);
  }
  request.body = std::move(body);
  return request;
}

const Connector& oidc_signin_connector() {
  // Built on the first call and shared by all callers; `run` keeps nothing in it.
  static const NoDestructor<OidcSigninConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
