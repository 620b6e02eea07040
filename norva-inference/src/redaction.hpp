// The secrets an outside request carried, and their removal from what its peer says back.
//
// A peer may repeat what it received (the headers, the body, the address) in an error, an event
// or an answer. Before such text reaches a caller, the model, a log line or a stored row, every
// secret the request itself sent is replaced by "[redacted]". The secrets of a request:
//   - the value of every header marked secret or named as a credential: Authorization,
//     Proxy-Authorization, Cookie, and every name with one of the words key, apikey, appkey,
//     token, secret, password, passwd, pwd, auth, session, signature, credential(s) (words are
//     split at characters other than letters and digits, and where a lower-case letter meets an
//     upper-case one: "x-api-key", "CU*Answers-AppKey", "X-Norva-Token"); of a "{scheme}
//     {credential}" value ("Bearer ...", "Basic ...") the credential as well, and of a Basic
//     credential the password it encodes;
//   - the password of the address's user information, and the value of every query parameter
//     and body field named as a secret: a name with one of the words password, passwd, pwd,
//     passphrase, secret, token, signature, sig, credential(s), apikey, appkey, or "key" after
//     api, app, access, private, secret, client, account, subscription or signing
//     ("api_password", "client_secret", "access_token", "apiKey"). Body fields are the members of
//     a JSON body (every string within a member so named), and the `name=value` pairs of any
//     other body: form fields (percent-decoded) and XML attributes (quoted, entities decoded),
//     and the text of XML elements `<name>value</name>`. Bodies over 8 MiB are not searched for
//     fields (a file upload, not a form).
// Each secret is taken out in every spelling a peer's encoder may give it, character by
// character: as sent; as JSON escapes ("\u002B", "\/", "\u00e4", a surrogate pair); as XML
// character references, decimal or hexadecimal in either case, and the five named ones; and
// percent-encoded in either case, with "+" for a space. An escape may itself be written so
// (percent-encoded JSON, "&amp;#43;", JSON within a JSON string), two encodings deep. The texts
// of JSON strings are also read decoded and searched again (a string holding JSON that holds
// the secret), and a string that held one is written back with its JSON escapes. What is taken
// out takes along a JSON escape or XML reference it began or ended inside, so that the rest
// reads as before. Values shorter than 8 bytes are left alone: replacing them would garble the
// text without protecting anything worth the name. Longer secrets are replaced first, so a
// secret that holds another goes whole.
//
// Pure values; any thread may build, copy and apply one.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::inference {

// The largest body searched for secret fields.
inline constexpr size_t kLargestSearchedBody = 8 * 1024 * 1024;

class Redaction {
 public:
  // A value to take out, and its quoted forms.
  void add_secret(std::string_view value);
  // A request header: its value when it is marked secret or named as a credential.
  void add_header(std::string_view name, std::string_view value, bool marked_secret = false);
  // A request address: the password of its user information and its secret query parameters.
  void add_url(std::string_view url);
  // A request body: its secret fields.
  void add_body(std::string_view body);

  // `text` with every secret replaced by "[redacted]".
  std::string apply(std::string text) const;
  // The same for `text` that is the head of a longer one, cut short (an excerpt read to a
  // limit): a secret that the cut split leaves its first bytes at the end, which no whole secret
  // matches, so the end is also taken off from where such a piece begins.
  std::string apply_to_head(std::string text) const;

 private:
  struct Secret {
    std::string value;
    std::vector<uint32_t> units;  // its code points (a byte outside UTF-8 as one of its own)
  };
  static size_t raw_start(std::string_view text, size_t at, const Secret& secret);
  void add_form(std::string_view value);
  // The text without the spellings of every secret, and, `strings_within` deep, without them in
  // the decoded texts of its JSON strings; none when it holds none.
  std::optional<std::string> take_out(std::string_view text, int strings_within) const;
  std::optional<std::string> take_out_spellings(std::string_view text) const;
  std::optional<std::string> take_out_of_json_strings(std::string_view text,
                                                      int strings_within) const;
  // The same for a JSON document (an object or an array whose strings all close, with nothing
  // between them but JSON's punctuation, white space, numbers and words): its strings, each
  // decoded, and what lies between them. `document` is cleared for a text that is none.
  std::optional<std::string> take_out_of_document(std::string_view text, int strings_within,
                                                  bool& document) const;

  std::vector<Secret> secrets_;  // longest first
  std::bitset<256> starts_;      // the first bytes of the secrets as sent
  std::bitset<65536> pairs_;     // their first two bytes, the first times 256 plus the second
  bool plus_starts_ = false;     // whether one begins with "+" or a space
};

// Whether `name` (a header's) names a credential, by the header rule above.
bool is_secret_header_name(std::string_view name) noexcept;
// Whether `name` (a field's or a query parameter's) names a secret, by the field rule above.
bool is_secret_field_name(std::string_view name) noexcept;

}  // namespace norva::inference
