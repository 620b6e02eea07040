/*
 * Turns the customers found by a search, with their accounts, into two outputs: an HTML card for
 * people and a JSON document. render_customer_card builds the card from customer_block, which
 * calls account_block for each account; customer_document_json walks the same data through
 * write_customer and write_account. Both paths shorten tax numbers with masked_tax_id. The HTML
 * helpers take raw text and escape it themselves, and what they return is finished markup that is
 * joined on without further escaping. No state is kept between calls.
 */
#include "norva-loan-tools/src/customer_card.hpp"

#include <fmt/format.h>

#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/loan_common.hpp"
#include "norva-loan-tools/src/ordered_json.hpp"

namespace norva::loan_tools {

namespace {

struct Colours {
  std::string_view background;
  std::string_view text;
};
constexpr Colours kGreen{"#f0fdf4", "#15803d"};
constexpr Colours kRed{"#fef2f2", "#b91c1c"};
constexpr Colours kIndigo{"#eef2ff", "#4338ca"};
constexpr Colours kGrey{"#f4f4f5", "#52525b"};

// Raw service codes, compared exactly and with case: "chargedOff" matches, the label "Charged Off"
// would not.
constexpr std::string_view kRedStatuses[] = {
    "lost",       "abuse",      "closed",      "delete",      "stolen",       "chargedOff",
    "bankruptcy", "nonAccrual", "foreclosure", "compromised", "repossession", "fraudActivity",
};

// Escapes the text but puts the colours in as they are, so colours must come from the constants
// above. The result is markup; escaping it again would show the tags as text.
std::string badge(std::string_view text, Colours c) {
  return fmt::format(
      R"(<span style="display:inline-block;font-size:10px;font-weight:600;padding:2px 7px;)"
      R"(border-radius:999px;background:{};color:{};margin-left:6px;">{}</span>)",
      c.background, c.text, chat::escape_html(text));
}

std::string compact_card_row(std::string_view label, std::string_view value) {
  return fmt::format(
      R"(<div style="display:flex;gap:8px;font-size:12px;margin-top:3px;"><span style=")"
      R"(color:#8e8e93;min-width:70px;">{}</span><span style="color:#1a1c1f;">{}</span></div>)",
      chat::escape_html(label), chat::escape_html(value));
}

// Formats only numbers of exactly ten digits, whatever their punctuation: "555.123.4567" becomes
// "(555) 123-4567". Anything else, such as a number with a country code or an extension, comes
// back unchanged rather than being cut wrongly.
std::string phone_text(std::string_view phone) {
  const std::string digits = chat::digits_only(phone);
  if (digits.size() != 10) return std::string(phone);
  return fmt::format("({}) {}-{}", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6));
}

// Skips empty parts, so a missing value leaves no doubled, leading or trailing separator. Callers
// lean on this and pass empty strings for absent fields. Parts holding only spaces are not
// skipped.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Builds "12 Main St, Springfield IL 62701" from whatever parts exist; zip4 is not shown.
std::string address_line(const Address& a) {
  std::string place = joined({a.city.value_or(""), a.state.value_or(""), a.zip5.value_or("")}, " ");
  // A city of spaces alone would pass joined as a real part and leave a dangling ", " after the
  // street.
  if (json::is_blank(place)) place.clear();
  return joined({a.street.value_or(""), place}, ", ");
}

// Takes the raw status code, not its humanized label. Codes in neither group, including ones the
// service may add, get grey.
Colours status_colours(std::string_view status) {
  if (status == "open" || status == "reopen") return kGreen;
  for (const std::string_view s : kRedStatuses) {
    if (s == status) return kRed;
  }
  return kGrey;
}

std::string account_block(const Account& a) {
  std::string heading = "Account";
  // The heading falls back from description to title line to account number, and to "Account" when
  // none is present. A blank description counts as absent.
  if (a.description && !json::is_blank(*a.description)) {
    heading = *a.description;
  } else if (a.title_line1) {
    heading = *a.title_line1;
  } else if (a.acct_num) {
    heading = *a.acct_num;
  }
  std::string status;
  // "notSpecified" is the service's word for no status, so it gets no badge, just like an absent
  // or empty one.
  if (a.status && !a.status->empty() && *a.status != "notSpecified") {
    status = badge(humanize_label(*a.status), status_colours(*a.status));
  }
  std::vector<std::string> kinds;
  if (a.acct_category && !a.acct_category->empty())
    kinds.push_back(humanize_label(*a.acct_category));
  if (a.acct_type && !a.acct_type->empty()) kinds.push_back(humanize_label(*a.acct_type));
  // With no category or type this first part is empty, and joined drops it below, so the line
  // starts directly at the account number.
  std::vector<std::string> sub{joined(kinds, " \u00b7 ")};
  if (a.acct_num) sub.push_back("#" + *a.acct_num);

  std::vector<std::string> money;
  // An account without a balance object is treated as one whose three amounts are all none, which
  // spares the tests below a second check.
  const Balance balance = a.balance.value_or(Balance{});
  // A current balance of 0 is shown because it is information in itself; the amounts below are
  // left out at 0.
  if (balance.current) money.push_back("Balance " + chat::format_money(*balance.current));
  if (balance.payoff && *balance.payoff != 0) {
    money.push_back("Payoff " + chat::format_money(*balance.payoff));
  }
  // Available is shown only when it adds something: with current 500 and available 500 just
  // "Balance" appears, with available 450 both do. If current is none, the optionals differ and a
  // nonzero available is shown.
  if (balance.available && *balance.available != 0 && balance.available != balance.current) {
    money.push_back("Available " + chat::format_money(*balance.available));
  }
  if (a.payment_amt && *a.payment_amt != 0) {
    std::string due;
    // Ten characters cover the date part of an ISO timestamp, YYYY-MM-DD, and drop the time. The
    // due date appears only together with a nonzero payment.
    if (a.payment_date) due = fmt::format(" due {}", json::first_chars(*a.payment_date, 10));
    money.push_back(fmt::format("Pmt {}{}", chat::format_money(*a.payment_amt), due));
  }
  std::string money_line;
  if (!money.empty()) {
    money_line =
        fmt::format(R"(<div style="font-size:12px;color:#1a1c1f;margin-top:2px;">{}</div>)",
                    chat::escape_html(joined(money, "   ")));
  }
  // The heading and the sub line are escaped here, while status and money_line go in as they are
  // because they are already markup.
  return fmt::format(
      R"(<div style="padding:6px 8px;border-top:1px solid #f0f0f0;"><div style="font-size:13px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}</div><div style="font-size:11px;color:#8e8e93;)"
      R"(margin-top:1px;">{}</div>{}</div>)",
      chat::escape_html(heading), status, chat::escape_html(joined(sub, "  \u00b7  ")), money_line);
}

// Rows appear only for fields that are present, so a sparse customer gives a short block. The
// exceptions are the name, which falls back to "(no name)", and the kind badge: anything but
// exactly "yes" in is_business, absence included, shows "Individual".
std::string customer_block(const FoundCustomer& found) {
  const Customer& c = found.customer;
  std::string out = fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:12px 4px;"><div style="font-size:15px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}{}</div>)",
      chat::escape_html(c.name.value_or("(no name)")),
      c.is_business == std::optional<std::string>("yes") ? badge("Business", kIndigo)
                                                         : badge("Individual", kGreen),
      c.is_bank_employee == std::optional<std::string>("yes") ? badge("Bank employee", kRed) : "");
  if (c.cust_num) out += compact_card_row("Cust #", *c.cust_num);
  const Identification id = c.identification.value_or(Identification{});
  if (id.tax_id && id.tax_id->num) {
    // An absent type compares unequal to both codes and so falls through to the neutral "Tax ID".
    const std::string_view label = id.tax_id->type == std::optional<std::string>("S")   ? "SSN"
                                   : id.tax_id->type == std::optional<std::string>("E") ? "EIN"
                                                                                        : "Tax ID";
    out += compact_card_row(label, masked_tax_id(*id.tax_id->num));
  }
  if (id.birth_date) out += compact_card_row("DOB", *id.birth_date);
  if (id.drivers_license && id.drivers_license->num) {
    // Without a state the format leaves a space after the number, which the trim removes.
    out += compact_card_row(
        "License", json::trim_unicode(fmt::format("{} {}", *id.drivers_license->num,
                                                  id.drivers_license->state.value_or(""))));
  }
  if (c.phone) {
    // Pointers to the customer's own fields avoid copying the texts; they stay valid because found
    // outlives the loop. The array order is the display order.
    const std::pair<const char*, const std::optional<std::string>*> phones[] = {
        {"Cell", &c.phone->cell}, {"Home", &c.phone->home}, {"Business", &c.phone->business}};
    for (const auto& [label, phone] : phones) {
      if (*phone && !json::is_blank(**phone)) out += compact_card_row(label, phone_text(**phone));
    }
  }
  if (c.address) {
    const std::string line = address_line(*c.address);
    if (!json::is_blank(line)) out += compact_card_row("Address", line);
  }
  // accounts has three cases that must stay apart: none means the lookup failed and says so, an
  // empty list means the customer has no accounts and shows nothing, and a filled list gets its
  // own box.
  if (!found.accounts) {
    out += R"(<div style="margin-top:10px;font-size:12px;color:#b91c1c;">Accounts could not be )"
           R"(read from DCI.</div>)";
  } else if (!found.accounts->empty()) {
    out += fmt::format(
        R"(<div style="margin-top:10px;border:1px solid #f0f0f0;border-radius:10px;)"
        R"(overflow:hidden;"><div style="font-size:11px;font-weight:600;color:#8e8e93;)"
        R"(text-transform:uppercase;letter-spacing:.05em;padding:8px 8px 4px;">Accounts ({})</div>)",
        found.accounts->size());
    for (const Account& a : *found.accounts) out += account_block(a);
    out += "</div>";
  }
  return out + "</div>";
}

using Members = OrderedMembers;

// Passes the optionals on as they are, without the card's filtering: a payoff of 0 or an available
// equal to current is handed to the writer here. The keys match those the service uses, in the
// order of the calls.
void write_account(json::Writer& out, const Account& a) {
  Members(out)
      .text("acctNum", a.acct_num)
      .text("acctCategory", a.acct_category)
      .text("acctType", a.acct_type)
      .text("status", a.status)
      .text("description", a.description)
      .text("titleLine1", a.title_line1)
      .number("paymentAmt", a.payment_amt)
      .text("paymentDate", a.payment_date)
      .nested("balance", a.balance, [](json::Writer& w, const Balance& b) {
        Members(w)
            .number("current", b.current)
            .number("available", b.available)
            .number("payoff", b.payoff);
      });
}

void write_customer(json::Writer& out, const FoundCustomer& found) {
  const Customer& c = found.customer;
  // Named rather than a temporary as in the nested writers, so it lives until the function ends,
  // past the point where the accounts keys are written directly to out.
  Members m(out);
  m.text("custNum", c.cust_num)
      .text("name", c.name)
      .text("isBusiness", c.is_business)
      .text("isBankEmployee", c.is_bank_employee)
      .text("employeeType", c.employee_type)
      .nested("identification", c.identification,
              [](json::Writer& w, const Identification& i) {
                Members(w)
                    .nested("taxId", i.tax_id,
                            [](json::Writer& w2, const TaxId& t) {
                              // Stays none when the service sent no number, so the document does
                              // not present a mask for a number that never existed.
                              std::optional<std::string> num;
                              if (t.num) num = masked_tax_id(*t.num);
                              Members(w2).text("type", t.type).text("num", num);
                            })
                    .text("birthDate", i.birth_date)
                    .nested("driversLicense", i.drivers_license,
                            [](json::Writer& w2, const DriversLicense& d) {
                              Members(w2)
                                  .text("num", d.num)
                                  .text("state", d.state)
                                  .text("issuedDate", d.issued_date)
                                  .text("expirationDate", d.expiration_date);
                            });
              })
      .nested("phone", c.phone,
              [](json::Writer& w, const PhoneNumber& p) {
                Members(w)
                    .text("home", p.home)
                    .text("cell", p.cell)
                    .text("business", p.business)
                    .text("businessExtension", p.business_extension);
              })
      .nested("address", c.address, [](json::Writer& w, const Address& a) {
        Members(w)
            .text("street", a.street)
            .text("city", a.city)
            .text("state", a.state)
            .text("zip5", a.zip5)
            .text("zip4", a.zip4);
      });
  // A filled list is written as "accounts" and a failed lookup as "accountsUnavailable": true. A
  // customer with an empty list gets neither key, so a reader of the document must not take a
  // missing "accounts" for a failure.
  if (found.accounts && !found.accounts->empty()) {
    out.key("accounts");
    out.begin_array();
    for (const Account& a : *found.accounts) write_account(out, a);
    out.end_array();
  }
  if (!found.accounts) {
    out.key("accountsUnavailable");
    out.bool_value(true);
  }
}

}  // namespace

// Splits a camel-case code into words: "chargedOff" becomes "Charged Off". Every ASCII capital
// after the first character gets a space before it, so "DDA" becomes "D D A". Other bytes pass
// through unchanged, which keeps UTF-8 text whole; an empty code gives an empty label.
std::string humanize_label(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (i == 0) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      continue;
    }
    if (c >= 'A' && c <= 'Z') out += ' ';
    out += c;
  }
  return out;
}

// Keeps the last four digits and drops punctuation first: "123-45-6789" gives "***-**-6789". With
// fewer than four digits none are shown, and the size check also keeps the subtraction below from
// wrapping around. Employer numbers get the same pattern.
std::string masked_tax_id(std::string_view num) {
  const std::string digits = chat::digits_only(num);
  if (digits.size() < 4) return "***-**-****";
  return "***-**-" + digits.substr(digits.size() - 4);
}

std::string render_customer_card(const std::vector<FoundCustomer>& customers,
                                 const std::optional<Paging>& paging) {
  const size_t n = customers.size();
  // Mentions the total only when it exceeds what is shown: a total of 37 with 10 customers gives
  // "37 matches · showing 10". Otherwise the count held is used, as in "1 match" or "0 matches".
  // The cast keeps the comparison signed, so a negative total cannot turn into a huge one.
  const std::string subtitle = paging && paging->total > static_cast<int64_t>(n)
                                   ? fmt::format("{} matches \u00b7 showing {}", paging->total, n)
                                   : fmt::format("{} match{}", n, n == 1 ? "" : "es");
  std::string body;
  if (customers.empty()) {
    body = R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No matching )"
           R"(customers.</div>)";
  }
  for (const FoundCustomer& c : customers) body += customer_block(c);
  return card_frame({"Customer search", "Customer search", subtitle, "#0f172a,#1e3a5f", ".7"},
                    fmt::format(R"(<div style="padding:6px 16px 14px;">{}</div>)", body));
}

// Writes "paging" only when the service sent it, but "customers" in every case, as an empty array
// when there are none, so readers can rely on that key.
std::string customer_document_json(const std::vector<FoundCustomer>& customers,
                                   const std::optional<Paging>& paging) {
  std::string text;
  // The writer fills text as the calls are made, so each begin needs its matching end before text
  // is returned.
  json::Writer out(text);
  out.begin_object();
  if (paging) {
    out.key("paging");
    out.begin_object();
    out.key("limit");
    out.i64_value(paging->limit);
    out.key("offset");
    out.i64_value(paging->offset);
    out.key("returned");
    out.i64_value(paging->returned);
    out.key("total");
    out.i64_value(paging->total);
    out.end_object();
  }
  out.key("customers");
  out.begin_array();
  for (const FoundCustomer& c : customers) write_customer(out, c);
  out.end_array();
  out.end_object();
  return text;
}

}  // namespace norva::loan_tools
