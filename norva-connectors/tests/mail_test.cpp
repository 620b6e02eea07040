// The mail connectors: the rules of the outgoing message, the shared flow of preview, send and
// test_connection, and the Postmark, SendGrid and Cloudflare Email pieces, with each provider's
// endpoint served by a local fake (or a scripted host for transport failures).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norva-connectors/src/email/mod/message.hpp"
#include "norva-connectors/src/email/mod/providers.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::mail_tests {
namespace {

using std::chrono::milliseconds;

// The sending domain handed to the message reader. A `from` address has to be at exactly this
// domain, so the sender cases below are built around it.
constexpr std::string_view kDomain = "mail.example.org";

// The message as a short text: the recipients, then the optional members present.
std::string summary(const OutgoingEmail& m) {
  // An optional member is printed only when it is set, so an expected text without it also asserts
  // that it was left empty. HTML shows as a bare word and the plain text is not shown at all; a
  // test of their content has to look at the provider bodies instead.
  std::string out = fmt::format("to={}", fmt::join(m.to, ","));
  out += " from=" + m.from;
  if (m.from_name) out += " name=" + *m.from_name;
  if (m.reply_to) out += " reply=" + *m.reply_to;
  out += " subject=" + m.subject;
  if (m.html) out += " html";
  if (m.tag) out += " tag=" + *m.tag;
  if (m.key) out += " key=" + *m.key;
  return out;
}

// Folds success and refusal into one string so that a table can hold both kinds of outcome. Only
// MessageError is turned into text; another exception, such as one from malformed JSON in a case,
// escapes and fails the test.
std::string read(const std::string& members) {
  try {
    return summary(read_email_message(json::parse("{" + members + "}"), kDomain));
  } catch (const MessageError& e) {
    return e.what();
  }
}

// The required members except `to`, without braces, so the helpers below can put more members
// around them.
constexpr std::string_view kBase = R"("from":"news@mail.example.org","subject":"Hi","text":"Body")";

// Takes raw JSON, not an address: a string needs its own quotes, which lets the cases pass lists
// and numbers as well.
std::string with_to(const std::string& to) {
  return std::string(R"("to":)") + to + "," + std::string(kBase);
}

// Starts from a message that is valid by itself, so a refusal can only come from the extra
// members.
std::string with(const std::string& extra) {
  return std::string(R"("to":"a@b.org",)") + std::string(kBase) + "," + extra;
}

TEST(MailMessage, Recipients) {
  std::string twelve = "[";
  for (int i = 0; i < 10; ++i) twelve += fmt::format(R"("r{}@b.org",)", i);
  // The list has twelve entries, but the last two repeat r1 and r2 once the domain is lower-cased
  // and its final dot dropped. Ten remain, which is the limit, so the count is taken after
  // duplicates are removed.
  twelve += R"("r1@b.org","r2@B.ORG."])";
  std::string eleven = "[";
  // Eleven different addresses, one over the limit, with nothing for the duplicate rule to remove.
  for (int i = 0; i < 11; ++i) eleven += fmt::format(R"({}"r{}@b.org")", i ? "," : "", i);
  eleven += "]";
  const std::string rest = " from=news@mail.example.org subject=Hi";
  const std::string long_name = std::string(246, 'n');  // with "@b.org", 252 bytes
  std::string accents;                                  // 240 bytes, 120 characters
  // Used after nine x's and before \"@b.org\", this makes 9 + 240 + 6 = 255 bytes but only 135
  // characters. The refusal shows that the length of an address is measured in bytes.
  for (int i = 0; i < 120; ++i) accents += "\u00e9";
  const std::pair<std::string, std::string> cases[] = {
      {with_to(R"("a@b.org")"), "to=a@b.org" + rest},
      {with_to(R"(["a@b.org"])"), "to=a@b.org" + rest},
      {with_to(R"([" Ann@Ex.ORG.. ","Ann@ex.org","ann@ex.org"])"),
       "to=Ann@ex.org,ann@ex.org" + rest},
      {with_to(twelve),
       "to=r0@b.org,r1@b.org,r2@b.org,r3@b.org,r4@b.org,r5@b.org,r6@b.org,"
       "r7@b.org,r8@b.org,r9@b.org" +
           rest},
      {with_to(eleven), "a message is to 1 to 10 addresses"},
      {with_to("[]"), "a message is to 1 to 10 addresses"},
      {with_to("5"), "provide `to`: an address, or a list of them"},
      {std::string(kBase), "provide `to`: an address, or a list of them"},
      {with_to(R"(["a@b.org",5])"), "`to` is a list of addresses"},
      {with_to("\"" + long_name + "@b.org\""), "to=" + long_name + "@b.org" + rest},
      {with_to("\"" + std::string(123, 'x') + "\u00e9" + "@b.org\""),
       "to=" + std::string(123, 'x') + "\u00e9@b.org" + rest},
      {with_to("\"" + std::string(9, 'x') + accents + "@b.org\""),
       "`to`: an email address is 1 to 254 characters"},
      {with_to("\"" + std::string(249, 'x') + "@b.org\""),
       "`to`: an email address is 1 to 254 characters"},
      {with_to(R"("a b@b.org")"),
       "`to`: an email address has no spaces, quotes, brackets or line breaks"},
      {with_to(R"("a,b@b.org")"),
       "`to`: an email address has no spaces, quotes, brackets or line breaks"},
      {with_to(R"("a\tb@b.org")"),
       "`to`: an email address has no spaces, quotes, brackets or line breaks"},
      {with_to(R"("ab.org")"), "`to`: an email address has an @"},
      {with_to(R"("a@b@b.org")"), "`to`: an email address has one @, with a name before it"},
      {with_to(R"("@b.org")"), "`to`: an email address has one @, with a name before it"},
      {with_to(R"("a@")"), "`to`: `` is not a domain"},
      {with_to(R"("a@localhost")"), "`to`: `localhost` is not a domain"},
      {with_to(R"("a@-b.org")"), "`to`: `-b.org` is not a domain"},
      {with_to("\"a@" + std::string(64, 'l') + ".org\""),
       "`to`: `" + std::string(64, 'l') + ".org` is not a domain"},
      {with_to(R"("a@b_c.org")"), "`to`: `b_c.org` is not a domain"},
      // "to" is checked before "subject".
      {R"("to":"bad","from":"news@mail.example.org","subject":" ","text":"x")",
       "`to`: an email address has an @"},
  };
  for (const auto& [members, outcome] : cases) EXPECT_EQ(read(members), outcome) << members;
  // A domain of 254 bytes (after its labels of 63) is refused, one of 253 passes.
  const std::string label(63, 'd');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253 bytes. The
  // refused domain below has a last label of 62, still within the label limit, so its total length
  // is the only reason for the refusal.
  EXPECT_EQ(check_email_domain(label + "." + label + "." + label + "." + std::string(61, 'e')),
            label + "." + label + "." + label + "." + std::string(61, 'e'));
  EXPECT_EQ(
      testing::failure_text([&] {
        check_email_domain(label + "." + label + "." + label + "." + std::string(62, 'e'));
      }),
      "`" + label + "." + label + "." + label + "." + std::string(62, 'e') + "` is not a domain");
}

TEST(MailMessage, SenderSubjectBodiesAndTokens) {
  // Leaves out both `from` and `subject`, so that each sender case supplies its own.
  const std::string base = R"("to":"a@b.org","text":"Body")";
  const std::string subject_200(400, '\0');
  std::string two_byte;
  // 200 characters in 400 bytes. Unlike an address, the subject is measured in characters: this
  // one passes, and one more letter is refused.
  for (int i = 0; i < 200; ++i) two_byte += "\u00e9";
  const std::pair<std::string, std::string> cases[] = {
      {base + R"(,"subject":"Hi")", "provide `from`"},
      {base + R"(,"from":" ","subject":"Hi")", "provide `from`"},
      {base + R"(,"from":"news@sub.mail.example.org","subject":"Hi")",
       "`from` must be an address at mail.example.org, the domain this provider is set up to send "
       "from"},
      {base + R"(,"from":"news@Mail.Example.ORG.","subject":"Hi","from_name":" Ann \"A\" ")",
       R"(to=a@b.org from=news@mail.example.org name=Ann "A" subject=Hi)"},
      {base + R"(,"from":"news","subject":"Hi")", "`from`: an email address has an @"},
      {with(R"("reply_to":"x y@b.org")"),
       "`reply_to`: an email address has no spaces, quotes, brackets or line breaks"},
      {with(R"("from_name":"A\u0085B")"),
       "the sender's name is one line, with no control characters"},
      {with("\"from_name\":\"" + std::string(101, 'n') + "\""),
       "the sender's name is at most 100 characters"},
      {R"("to":"a@b.org","from":"n@mail.example.org","subject":"Hi\nthere","text":"x")",
       "the subject is one line, with no control characters"},
      {R"("to":"a@b.org","from":"n@mail.example.org","subject":"Hi\n","text":"x")",
       "to=a@b.org from=n@mail.example.org subject=Hi"},
      {R"("to":"a@b.org","from":"n@mail.example.org","subject":")" + two_byte + R"(","text":"x")",
       "to=a@b.org from=n@mail.example.org subject=" + two_byte},
      {R"("to":"a@b.org","from":"n@mail.example.org","subject":")" + two_byte + R"(x","text":"x")",
       "the subject is at most 200 characters"},
      {R"("to":"a@b.org","from":"n@mail.example.org","text":"x")", "provide `subject`"},
      {R"("to":"a@b.org","from":"n@mail.example.org","subject":"S","text":"   ")",
       "provide `text`: every message has a plain-text body"},
      {with(R"("html":"   ","tag":7,"key":" ")"),
       "to=a@b.org from=news@mail.example.org subject=Hi"},
      {with(R"("html":5)"), "to=a@b.org from=news@mail.example.org subject=Hi"},
      {with(R"("html":"<p>x</p>","reply_to":" R@B.org ","tag":" Ab_9-z ","key":"k-1")"),
       "to=a@b.org from=news@mail.example.org reply=R@b.org subject=Hi html tag=Ab_9-z key=k-1"},
      {with(R"("tag":"a b")"), "`tag` is 1 to 40 letters, digits, - or _"},
      {with("\"tag\":\"" + std::string(41, 't') + "\""),
       "`tag` is 1 to 40 letters, digits, - or _"},
      {with(R"("tag":"caf\u00e9")"), "`tag` is 1 to 40 letters, digits, - or _"},
      {with("\"key\":\"" + std::string(65, 'k') + "\""),
       "`key` is 1 to 64 letters, digits, - or _"},
  };
  for (const auto& [members, outcome] : cases) EXPECT_EQ(read(members), outcome) << members;
  // The size of the bodies together.
  json::Value args = json::parse("{" + with("\"x\":1") + "}");
  (*args.as_object()).insert_or_assign("text", json::Value(std::string(524'288, 't')));
  // 524,288 is 512 × 1024, exactly the limit. The one-byte HTML added next brings the sum to
  // 524,289, which shows that the two bodies share one allowance.
  EXPECT_NO_THROW(read_email_message(args, kDomain));
  (*args.as_object()).insert_or_assign("html", json::Value("h"));
  EXPECT_EQ(testing::failure_text([&] { read_email_message(args, kDomain); }),
            "a message's text and HTML come to at most 512 KB");
}

// The cleaned form of the account ID. The fixture stores it with spaces and some capitals, and the
// Cloudflare routes match only if the connector trims and lower-cases it.
constexpr std::string_view kAccount = "0123456789abcdef0123456789abcdef";

// Runs the three providers through the real HTTP path with their base addresses rerouted to one
// local fake. Each base has its own path prefix there, so a route also tells which provider and
// region was chosen. The host still records the provider's own URL, and that is what the tests
// compare with the preview.
class Mail : public ::testing::Test {
 protected:
  Mail() {
    host.use_real_http(chat_host::ExtraCaBundle{});
    host.reroute = {{std::string(kPostmarkApiBase), fake.url("/pm")},
                    {std::string(kSendGridEuApiBase), fake.url("/sg-eu")},
                    {std::string(kSendGridApiBase), fake.url("/sg")},
                    {std::string(kCloudflareEmailApiBase), fake.url("/cf")}};
    // The Postmark domain has capitals and a final dot on purpose: kMinimal's sender is accepted
    // and the answers show mail.example.org only if the setting is cleaned first.
    host.settings = {{"postmark_sending_domain", "Mail.Example.org."},
                     {"postmark_server_token", "pm-token"},
                     {"sendgrid_sending_domain", "mail.example.org"},
                     {"sendgrid_api_key", "sg-key"},
                     {"cloudflare_email_sending_domain", "mail.example.org"},
                     {"cloudflare_email_api_token", "cf-token"},
                     {"cloudflare_email_account_id",
                      " " + std::string("0123456789ABCDEF0123456789abcdef") + " "}};
    // HTTP 200 alone is not success for these two: Postmark must report error code 0 and
    // Cloudflare must report success true. Without these default bodies, the sends made by the
    // preview helper would throw.
    fake.reply("POST /pm/email", 200, R"({"ErrorCode":0,"MessageID":"m"})");
    fake.reply(fmt::format("POST /cf/accounts/{}/email/sending/send", kAccount), 200,
               R"({"success":true})");
  }
  // Gives the result as JSON text and lets a failure propagate. Operations differ here:
  // test_connection reports a failure inside its result, while preview and send throw, so those go
  // through call_failure when a refusal is expected.
  std::string call(std::string_view provider, std::string_view operation, std::string_view args) {
    return json::to_string(find_connector(provider)->call(host, new_connector_context(), operation,
                                                          json::parse(args), {}));
  }
  std::string call_failure(std::string_view provider, std::string_view operation,
                           std::string_view args = "{}") {
    return testing::failure_text([&] { call(provider, operation, args); });
  }
  // The preview's body, then the body that send posts: they must be the same text.
  void expect_preview_is_sent(std::string_view provider, std::string_view args,
                              std::string_view url, std::string_view body) {
    // The key is removed first to show that a preview can be built without it.
    host.settings.erase(std::string(find_key(provider)));
    const json::Value preview = json::parse(call(provider, "preview", args));
    EXPECT_EQ(preview.find("url")->as_string()->view(), url) << args;
    EXPECT_EQ(json::to_string(*preview.find("body")), body) << args;
    // The preview must not have reached the fake. The count includes every request the fake has
    // seen, so a test has to use this helper before it makes direct calls that send something;
    // those are not added to sent_before_.
    EXPECT_EQ(fake.seen().size(), sent_before_);
    // The fixture's own key is replaced for the rest of the test, which is why the header checks
    // that follow expect \"the-key\".
    host.settings[std::string(find_key(provider))] = "the-key";
    call(provider, "send", args);
    // The increment keeps the expected count in step for the next use of the helper. A failed
    // assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(fake.seen().size(), ++sent_before_);
    EXPECT_EQ(fake.seen().back().body, body) << args;
    EXPECT_EQ(host.requests.back().url, url);
  }
  // Any name other than the first two falls through to the Cloudflare token, so a further provider
  // needs its own line here.
  static std::string_view find_key(std::string_view provider) {
    if (provider == "postmark") return "postmark_server_token";
    if (provider == "sendgrid") return "sendgrid_api_key";
    return "cloudflare_email_api_token";
  }

  testing::RoutedFake fake;
  testing::TestConnectorHost host;
  // How many requests the preview helper has accounted for, to be compared with the size of the
  // fake's log.
  size_t sent_before_ = 0;
};

// Only the required members, so the expected bodies built from it show what each provider piece
// adds by itself.
constexpr std::string_view kMinimal =
    R"({"to":"a@b.org","from":"news@mail.example.org","subject":"Hi","text":"Body"})";
constexpr std::string_view kFull =
    R"({"to":["a@b.org","c@d.org","e@f.org"],"from":"news@mail.example.org",)"
    R"("from_name":"Ann \\ \"Q\"","reply_to":"r@b.org","subject":"Hi","text":"Body",)"
    R"("html":"<p>Hi</p>","tag":"welcome","key":"k1"})";

TEST_F(Mail, PostmarkBodiesAndAnswers) {
  // Even the smallest message names a stream, \"outbound\" by default, and turns open and link
  // tracking off explicitly.
  expect_preview_is_sent(
      "postmark", kMinimal, "https://api.postmarkapp.com/email",
      R"({"From":"news@mail.example.org","MessageStream":"outbound","Subject":"Hi",)"
      R"("TextBody":"Body","To":"a@b.org","TrackLinks":"None","TrackOpens":false})");
  host.settings["postmark_message_stream"] = "  broadcast  ";
  // Postmark takes the sender as one line, so the name is quoted and its backslash and quotes are
  // escaped once for the address and again for JSON. Recipients are joined with a comma and a
  // space, the key travels as metadata, and the stream setting arrives trimmed.
  expect_preview_is_sent(
      "postmark", kFull, "https://api.postmarkapp.com/email",
      R"({"From":"\"Ann \\\\ \\\"Q\\\"\" <news@mail.example.org>","HtmlBody":"<p>Hi</p>",)"
      R"("MessageStream":"broadcast","Metadata":{"key":"k1"},"ReplyTo":"r@b.org","Subject":"Hi",)"
      R"("Tag":"welcome","TextBody":"Body","To":"a@b.org, c@d.org, e@f.org","TrackLinks":"None",)"
      R"("TrackOpens":false})");
  const auto& headers = host.requests.back().headers;
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0],
            (std::pair<std::string, std::string>{"X-Postmark-Server-Token", "the-key"}));
  EXPECT_EQ(headers[1].first, "Content-Type");
  EXPECT_EQ(headers[2].first, "Accept");

  // A send succeeds when the error code is present and zero; the message ID may be missing and
  // becomes null. A 200 without the code is a refusal. The code is added to the error text only
  // when it is a number, so \"300\" in quotes is left out.
  const std::pair<std::pair<int, std::string>, std::string> answers[] = {
      {{200, R"({"ErrorCode":0,"MessageID":"m-1"})"},
       R"({"key":null,"message_id":"m-1","provider":"postmark","recipients":1,"sent":true})"},
      {{200, R"({"ErrorCode":0})"},
       R"({"key":null,"message_id":null,"provider":"postmark","recipients":1,"sent":true})"},
      {{200, R"({"MessageID":"m-2"})"}, "Postmark refused the message (HTTP 200): no reason given"},
      {{422, R"({"ErrorCode":300,"Message":"Invalid email"})"},
       "Postmark refused the message (HTTP 422): Invalid email (error 300)"},
      {{422, R"({"ErrorCode":"300","Message":"Invalid email"})"},
       "Postmark refused the message (HTTP 422): Invalid email"},
      {{422, "not json"}, "Postmark refused the message (HTTP 422): no reason given"},
  };
  for (const auto& [reply, outcome] : answers) {
    fake.reply("POST /pm/email", reply.first, reply.second);
    std::string got;
    // A result and an exception text go into the same string, so one table can cover sends that
    // work and sends that are refused.
    try {
      got = call("postmark", "send", kMinimal);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome) << reply.second;
  }
  fake.reply("GET /pm/server", 401, R"({"ErrorCode":10,"Message":"Bad token"})");
  EXPECT_EQ(
      call("postmark", "test_connection", "{}"),
      R"j({"domain":"mail.example.org","error":"Postmark refused the token (HTTP 401): Bad token (error 10)","ok":false})j");
  // For the token test the status decides: a 200 passes whatever its body says.
  fake.reply("GET /pm/server", 200, "anything");
  EXPECT_EQ(call("postmark", "test_connection", "{}"),
            R"({"domain":"mail.example.org","ok":true})");
}

TEST_F(Mail, SendGridBodiesRegionsAndAnswers) {
  expect_preview_is_sent(
      "sendgrid", kMinimal, "https://api.sendgrid.com/v3/mail/send",
      R"({"content":[{"type":"text/plain","value":"Body"}],"from":{"email":"news@mail.example.org"},)"
      R"("personalizations":[{"to":[{"email":"a@b.org"}]}],"subject":"Hi","tracking_settings":)"
      R"({"click_tracking":{"enable":false,"enable_text":false},"open_tracking":{"enable":false},)"
      R"("subscription_tracking":{"enable":false}}})");
  // SendGrid has a separate member for the name, so it needs no escaping beyond JSON's. The plain
  // text comes before the HTML, the tag becomes a category, the key a custom argument, and all
  // recipients share one personalization.
  expect_preview_is_sent(
      "sendgrid", kFull, "https://api.sendgrid.com/v3/mail/send",
      R"({"categories":["welcome"],"content":[{"type":"text/plain","value":"Body"},)"
      R"({"type":"text/html","value":"<p>Hi</p>"}],"custom_args":{"key":"k1"},)"
      R"("from":{"email":"news@mail.example.org","name":"Ann \\ \"Q\""},"personalizations":)"
      R"([{"to":[{"email":"a@b.org"},{"email":"c@d.org"},{"email":"e@f.org"}]}],)"
      R"("reply_to":{"email":"r@b.org"},"subject":"Hi","tracking_settings":)"
      R"({"click_tracking":{"enable":false,"enable_text":false},"open_tracking":{"enable":false},)"
      R"("subscription_tracking":{"enable":false}}})");
  EXPECT_EQ(host.requests.back().headers[0],
            (std::pair<std::string, std::string>{"Authorization", "Bearer the-key"}));

  // Only \"eu\", in any case and with outer spaces ignored, selects the European address. Another
  // value, such as \"europe\", falls back to the global one without an error, just like an absent
  // setting.
  const std::pair<std::optional<std::string>, std::string_view> regions[] = {
      {"EU", "https://api.eu.sendgrid.com"},   {"eu", "https://api.eu.sendgrid.com"},
      {" Eu ", "https://api.eu.sendgrid.com"}, {"europe", "https://api.sendgrid.com"},
      {"global", "https://api.sendgrid.com"},  {std::nullopt, "https://api.sendgrid.com"},
  };
  for (const auto& [region, base] : regions) {
    if (region) {
      host.settings["sendgrid_region"] = *region;
    } else {
      host.settings.erase("sendgrid_region");
    }
    // The preview already contains the URL, so the region can be checked without sending anything.
    const json::Value preview = json::parse(call("sendgrid", "preview", kMinimal));
    EXPECT_EQ(preview.find("url")->as_string()->view(), std::string(base) + "/v3/mail/send");
  }
  // Stays in force to the end of the test, so the routes below are under /sg-eu.
  host.settings["sendgrid_region"] = "eu";
  // An empty 202 is a full success. There is no ID in it to report, so message_id is null.
  fake.reply("POST /sg-eu/v3/mail/send", 202, "");
  EXPECT_EQ(
      call("sendgrid", "send",
           R"({"to":"a@b.org","from":"n@mail.example.org","subject":"S","text":"T","key":"k"})"),
      R"({"key":"k","message_id":null,"provider":"sendgrid","recipients":1,"sent":true})");
  // Entries without a message are skipped and the rest are joined with a semicolon, giving \"a;
  // b\".
  fake.reply("POST /sg-eu/v3/mail/send", 400,
             R"({"errors":[{"message":"a"},{"field":"x"},{"message":"b"}]})");
  EXPECT_EQ(call_failure("sendgrid", "send", kMinimal),
            "SendGrid (Twilio) refused the message (HTTP 400): a; b");

  // A 200 is not enough here: the scopes must contain mail.send itself, and mail.batch.read does
  // not count. An unreadable body is handled like a list without that scope.
  const std::pair<std::pair<int, std::string>, std::string> tests[] = {
      {{200, R"({"scopes":["alerts.read","mail.send"]})"},
       R"({"domain":"mail.example.org","ok":true})"},
      {{200, R"({"scopes":["mail.batch.read"]})"},
       R"({"domain":"mail.example.org","error":"the key works but lacks the Mail Send permission","ok":false})"},
      {{200, "not json"},
       R"({"domain":"mail.example.org","error":"the key works but lacks the Mail Send permission","ok":false})"},
      {{403, R"({"errors":[{"message":"denied"}]})"},
       R"({"domain":"mail.example.org","error":"SendGrid refused the key (HTTP 403): denied","ok":false})"},
  };
  for (const auto& [reply, outcome] : tests) {
    fake.reply("GET /sg-eu/v3/scopes", reply.first, reply.second);
    EXPECT_EQ(call("sendgrid", "test_connection", "{}"), outcome) << reply.second;
  }
}

TEST_F(Mail, CloudflareEmailBodiesAndAnswers) {
  const std::string send_url =
      fmt::format("https://api.cloudflare.com/client/v4/accounts/{}/email/sending/send", kAccount);
  // The Auto-Submitted header is sent even for the smallest message. A tag and a key have no
  // members of their own in this body and become X-Message headers beside it.
  expect_preview_is_sent(
      "cloudflare-email", kMinimal, send_url,
      R"({"from":{"address":"news@mail.example.org"},"headers":{"Auto-Submitted":"auto-generated"},)"
      R"("subject":"Hi","text":"Body","to":["a@b.org"]})");
  expect_preview_is_sent(
      "cloudflare-email", kFull, send_url,
      R"({"from":{"address":"news@mail.example.org","name":"Ann \\ \"Q\""},"headers":)"
      R"({"Auto-Submitted":"auto-generated","X-Message-Key":"k1","X-Message-Tag":"welcome"},)"
      R"("html":"<p>Hi</p>","reply_to":"r@b.org","subject":"Hi","text":"Body",)"
      R"("to":["a@b.org","c@d.org","e@f.org"]})");

  // 31 digits, 33 digits, and 32 characters ending in a g. Even a preview refuses them, because
  // the ID is part of the URL it shows.
  for (std::string_view id :
       {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
        "0123456789abcdef0123456789abcdeg"}) {
    host.settings["cloudflare_email_account_id"] = std::string(id);
    EXPECT_EQ(call_failure("cloudflare-email", "preview", kMinimal),
              "`cloudflare_email_account_id` is a Cloudflare account ID: 32 hex digits");
  }
  host.settings.erase("cloudflare_email_account_id");
  EXPECT_EQ(call_failure("cloudflare-email", "preview", kMinimal),
            "Cloudflare Email is not set up: `cloudflare_email_account_id` is missing in Connected "
            "Systems.");
  // Restored because the sends below need a usable ID to reach their route.
  host.settings["cloudflare_email_account_id"] = std::string(kAccount);

  const std::string path = fmt::format("POST /cf/accounts/{}/email/sending/send", kAccount);
  // Success true still fails when the answer lists permanent bounces and nobody delivered or
  // queued; one queued address is enough to count as sent. The recipients figure is the message's
  // own count: the second row names two addresses but reports 1. In the error list, a numeric code
  // is shown, \"7\" in quotes is not, and an entry without a message is skipped.
  const std::pair<std::pair<int, std::string>, std::string> answers[] = {
      {{200, R"({"success":true,"result":{"permanent_bounces":["a@b.org"],"delivered":[]}})"},
       "Cloudflare Email took the message, but every recipient bounced permanently"},
      {{200, R"({"success":true,"result":{"permanent_bounces":["a@b.org"],"queued":["c@d.org"]}})"},
       R"({"key":null,"message_id":null,"provider":"cloudflare-email","recipients":1,"sent":true})"},
      {{200, R"({"result":{}})"},
       "Cloudflare Email refused the message (HTTP 200): no reason given"},
      {{200, "not json"}, "Cloudflare Email refused the message (HTTP 200): no reason given"},
      {{403,
        R"({"success":false,"errors":[{"message":"No access","code":10000},{"code":1},{"message":"x","code":"7"}]})"},
       "Cloudflare Email refused the message (HTTP 403): No access (error 10000); x"},
  };
  for (const auto& [reply, outcome] : answers) {
    fake.reply(path, reply.first, reply.second);
    std::string got;
    try {
      got = call("cloudflare-email", "send", kMinimal);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, outcome) << reply.second;
  }
}

TEST_F(Mail, CloudflareEmailTokenTests) {
  const std::string account = fmt::format("GET /cf/accounts/{}/tokens/verify", kAccount);
  const std::string user = "GET /cf/user/tokens/verify";
  // One reply for each of the two verify endpoints, with the number of requests expected, which
  // shows whether the second endpoint was asked.
  struct Case {
    std::pair<int, std::string> account;
    std::pair<int, std::string> user;
    std::string outcome;
    size_t requests;
  };
  // The account endpoint is asked first and the user endpoint only if that did not report an
  // active token; the 500 in the first row is therefore never fetched. When neither is active, the
  // error describes the account's answer: \"expired\" in the third row, not the user endpoint's
  // \"disabled\".
  const Case cases[] = {
      {{200, R"({"result":{"status":"active"}})"},
       {500, ""},
       R"({"domain":"mail.example.org","ok":true})",
       1},
      {{401, R"({"errors":[{"message":"Invalid token","code":1000}]})"},
       {200, R"({"result":{"status":"active"}})"},
       R"({"domain":"mail.example.org","ok":true})",
       2},
      {{200, R"({"result":{"status":"expired"}})"},
       {200, R"({"result":{"status":"disabled"}})"},
       R"({"domain":"mail.example.org","error":"the token is expired, not active","ok":false})",
       2},
      {{200, "not json"},
       {403, "{}"},
       R"({"domain":"mail.example.org","error":"the token is of an unknown status, not active","ok":false})",
       2},
      {{403, R"({"errors":[{"message":"Bad","code":9}]})"},
       {403, "{}"},
       R"j({"domain":"mail.example.org","error":"Cloudflare refused the token (HTTP 403): Bad (error 9)","ok":false})j",
       2},
  };
  for (const Case& c : cases) {
    fake.reply(account, c.account.first, c.account.second);
    fake.reply(user, c.user.first, c.user.second);
    // The fake's log keeps growing from case to case, so requests are counted as a difference.
    const size_t before = fake.seen().size();
    EXPECT_EQ(call("cloudflare-email", "test_connection", "{}"), c.outcome) << c.account.second;
    EXPECT_EQ(fake.seen().size() - before, c.requests);
  }
}

// Adds the settings one at a time to pin the order of the checks: the domain, then the message,
// then the key. The host has no real HTTP here; the later steps take their replies from a script.
TEST(MailFlow, SettingsSendingOnceAndTestRetries) {
  testing::TestConnectorHost host;
  const auto call = [&](std::string_view operation, std::string_view args = kMinimal) {
    return json::to_string(
        find_connector("postmark")
            ->call(host, new_connector_context(), operation, json::parse(args), {}));
  };
  const auto call_failure = [&](std::string_view operation, std::string_view args = kMinimal) {
    return testing::failure_text([&] { call(operation, args); });
  };
  // Without a usable domain the result has no domain member. Once the domain is set, the next
  // failure includes it.
  EXPECT_EQ(
      call("test_connection", "{}"),
      R"({"error":"Postmark is not set up: `postmark_sending_domain` is missing in Connected Systems.","ok":false})");
  host.settings["postmark_sending_domain"] = "mail_example";
  EXPECT_EQ(call_failure("preview"), "`mail_example` is not a domain");
  host.settings["postmark_sending_domain"] = "mail.example.org";
  EXPECT_EQ(
      call("test_connection", "{}"),
      R"({"domain":"mail.example.org","error":"Postmark is not set up: `postmark_server_token` is missing in Connected Systems.","ok":false})");
  // The message is read before the key.
  EXPECT_EQ(call_failure("send", R"({"to":"x"})"), "`to`: an email address has an @");
  // The same call with a valid message gets past the reader, and now the missing key shows.
  EXPECT_EQ(call_failure("send"),
            "Postmark is not set up: `postmark_server_token` is missing in Connected Systems.");
  // The complete form of a preview result, built with no key stored.
  EXPECT_EQ(
      call("preview"),
      R"({"body":{"From":"news@mail.example.org","MessageStream":"outbound","Subject":"Hi",)"
      R"("TextBody":"Body","To":"a@b.org","TrackLinks":"None","TrackOpens":false},"key":null,)"
      R"("provider":"postmark","recipients":1,"sent":false,"url":"https://api.postmarkapp.com/email"})");
  // Covers all the calls above: none of the setup failures, nor the preview, sent a request.
  EXPECT_TRUE(host.requests.empty());

  host.settings["postmark_server_token"] = "t";
  host.script = {testing::transport_failure("connection reset")};
  // Caught by hand because two texts are compared: what() gives the outer message alone, and
  // chain_text adds the cause behind it.
  try {
    call("send");
    ADD_FAILURE() << "no failure";
  } catch (const MessageError& e) {
    EXPECT_STREQ(e.what(),
                 "Postmark could not be reached; the message may or may not have been sent");
    EXPECT_EQ(
        chain_text(e),
        "Postmark could not be reached; the message may or may not have been sent: connection "
        "reset");
  }
  // A send is tried once. After a lost connection the provider may already have taken the message,
  // so another try could deliver it twice.
  EXPECT_EQ(host.requests.size(), 1u);

  host.requests.clear();
  // One failure for each attempt: the first and two retries. Testing a connection delivers
  // nothing, so repeating it does no harm.
  host.script = {testing::transport_failure("refused"), testing::transport_failure("refused"),
                 testing::transport_failure("refused")};
  EXPECT_EQ(
      call("test_connection", "{}"),
      R"({"domain":"mail.example.org","error":"Postmark could not be reached: refused","ok":false})");
  // The pauses come between attempts, 250 ms and then 1000 ms, with none after the last failure.
  EXPECT_EQ(host.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(1000)}));
  // An HTTP answer ends the test at once, even a 429 or a 500; only transport failures are
  // retried. The script holds a single reply for that reason.
  for (const uint16_t status : {429, 500}) {
    host.requests.clear();
    host.script = {testing::answer(status, "")};
    EXPECT_EQ(
        call("test_connection", "{}"),
        fmt::format(
            R"({{"domain":"mail.example.org","error":"Postmark refused the token (HTTP {}): no reason given","ok":false}})",
            status));
    EXPECT_EQ(host.requests.size(), 1u);
  }
}

TEST(MailFlow, TheRefusalText) {
  std::string reason;
  while (reason.size() < 400) reason += "\u00e9";  // two bytes each
  // The leading x shifts the two-byte characters by one. The detail kept is 1 + 298 = 299 bytes,
  // because a 300th byte would be the first half of a character.
  const ConnectorError cut = email_refusal_text("Postmark", HttpReply{"", 422}, "x" + reason);
  EXPECT_EQ(cut.detail(), "x" + reason.substr(0, 298));
  EXPECT_EQ(cut.operation(), "send");
  EXPECT_EQ(cut.provider(), "Postmark");
  EXPECT_EQ(cut.status(), 422);
  // Without a reason from the provider, a fixed phrase takes its place.
  EXPECT_STREQ(email_refusal_text("SendGrid (Twilio)", HttpReply{"", 500}, std::nullopt).what(),
               "SendGrid (Twilio) refused the message (HTTP 500): no reason given");
}

TEST(MailFlow, HostOnlyAndUnknownOperations) {
  testing::TestConnectorHost host;
  ConnectorContext chat = chat_connector_caller("nb-1");
  // The chat is granted this provider and is still refused, so the grant does not override the
  // host-only rule.
  chat = with_granted_providers(chat, {"sendgrid"});
  // The unknown \"nope\" gets the same text as the real operations: the caller is checked before
  // the operation is looked up.
  for (std::string_view operation : {"preview", "send", "nope"}) {
    EXPECT_EQ(testing::failure_text([&] {
                find_connector("sendgrid")->call(host, chat, operation, json::Value::object(), {});
              }),
              "connect: `sendgrid` is called by its host only, not from a recipe or a chat");
  }
  // With the host's own context the name is looked up and refused. No settings are stored, so this
  // also comes before the check for missing ones.
  EXPECT_EQ(testing::failure_text([&] {
              find_connector("sendgrid")
                  ->call(host, new_connector_context(), "nope", json::Value::object(), {});
            }),
            "connect: `sendgrid` has no operation `nope`");
}

}  // namespace
}  // namespace norva::connectors::mail_tests
