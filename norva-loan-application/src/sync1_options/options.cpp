/*
 * Proposes a Sync1 setup for an institution from its product, branch and code lists, and builds a
 * test application body from a finished mapping. The gateway answers are first reduced to plain
 * option rows, dropping items without a usable id and name. Those rows are matched by name against
 * fixed tables of loan kinds and status answers; the picks gather in one JSON proposal, and where
 * no pick can be made a note tells the person filling in the form. The same rows then become the
 * form's choice lists, so a pick can be changed by hand. The test body takes the opposite path,
 * from mapping to payload, and reports a mapping it can't use by throwing LendingError.
 */
#include "norva-loan-application/src/sync1_options/options.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"
#include "norva-loan-application/src/tools/words.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::loan_application {

namespace {

// A product as the ranking needs it. The position is the one enabled_sync1_items reports and
// settles ties that nothing else does. A product whose direct flag stays false can be offered as a
// choice but isn't proposed.
struct ProductOption {
  size_t position = 0;
  uint64_t id = 0;
  std::string name;
  bool direct = false;
  std::string control_type;
  bool has_residual_payment_type = false;
};

// An id and its trimmed name, used for branches as well as for codes.
struct CodeOption {
  uint64_t id = 0;
  std::string name;
};

// The key names the entry under the proposal's products, while the label appears just in notes.
// Keywords must be lower case, because name_matches_keywords lowers the product name and not the
// keyword.
struct LoanKind {
  std::string_view key;
  std::string_view label;
  std::vector<std::string_view> keywords;
  // Compared exactly, case included, with a product's controlType. A kind without one is found by
  // product name alone.
  std::string_view control_type;     // empty: none
  std::string_view collateral_type;  // empty: none
};

// The order of the kinds is the order of their notes. Adding a keyword to one kind also affects
// the others: a product name that matches it no longer counts for another kind by control type
// alone.
const std::vector<LoanKind>& loan_kinds() {
  static const NoDestructor<std::vector<LoanKind>> kinds(std::vector<LoanKind>{
      {"auto", "auto", {"auto", "car", "vehicle", "truck"}, "Automotive", "Auto"},
      {"motorcycle", "motorcycle", {"motorcycle", "motorbike"}, "", "Motorcycle"},
      {"boat", "boat", {"boat", "marine", "watercraft"}, "Boat", "Boat"},
      {"rv", "RV", {"rv", "camper", "motorhome", "recreational"}, "RV", "RV"},
      {"personal", "personal", {"personal", "signature", "unsecured"}, "Personal", ""},
  });
  return *kinds;
}

// The size is written out, so it must change with the list: too small a number doesn't compile,
// and too large a one leaves empty names at the end that would be offered as choices. The
// collateral types in loan_kinds are spelled as they are here.
constexpr std::array<std::string_view, 23> kCollateralTypes{"Auto",
                                                            "Boat",
                                                            "Engine",
                                                            "Trailer",
                                                            "CD",
                                                            "Share",
                                                            "Home",
                                                            "Other",
                                                            "JetSki",
                                                            "Snowmobile",
                                                            "ATV",
                                                            "GolfCart",
                                                            "Motorcycle",
                                                            "RV",
                                                            "PersonalWatercraft",
                                                            "Motorhome",
                                                            "TravelTrailer",
                                                            "CampingTrailer",
                                                            "TruckCamper",
                                                            "ParkModel",
                                                            "Sidecar",
                                                            "SportUtility",
                                                            "MotorcycleTrailer"};

using StatusTable = std::vector<std::pair<std::string_view, std::string_view>>;

// Pairs of the application's answer and the Sync1 code name expected for it. The first half
// becomes a key of the proposed map, so it must stay equal to the value the form stores;
// validate_sync1_setup also asks for "unmarried" by that spelling.
const StatusTable& marital_table() {
  static const NoDestructor<StatusTable> table(
      StatusTable{{"married", "Married"}, {"unmarried", "Unmarried"}, {"separated", "Separated"}});
  return *table;
}

// Laid out as in marital_table. The second half is compared as a whole name, ignoring ASCII case,
// so "employed (ft)" matches full-time but "Employed FT" doesn't.
const StatusTable& employment_table() {
  static const NoDestructor<StatusTable> table(StatusTable{{"full-time", "Employed (FT)"},
                                                           {"part-time", "Employed (PT)"},
                                                           {"self-employed", "Self Employed"},
                                                           {"military", "Active Military"},
                                                           {"retired", "Retired"},
                                                           {"student", "Student"},
                                                           {"homemaker", "Homemaker"},
                                                           {"unemployed", "Unemployed"},
                                                           {"other", "Other"}});
  return *table;
}

// Gives nothing for an item that isn't an object, has no unsigned integer id or has no string
// name. The id is tested for being there, not for its value, so 0 is kept. Trimming matters
// because later matches compare whole names: " Monthly " has to equal "monthly".
std::optional<CodeOption> read_sync1_code(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  const json::Value* id = item.find("id");
  const json::Value* name = item.find("name");
  if (id == nullptr || !id->as_u64() || name == nullptr || !name->is_string()) return std::nullopt;
  return CodeOption{*id->as_u64(), std::string(json::trim_unicode(name->as_string()->view()))};
}

// Relies on read_sync1_code to reject items that aren't objects before the other members are
// looked up. The remaining members are optional and fall back to the defaults of ProductOption.
std::optional<ProductOption> read_sync1_option(size_t position, const json::Value& item) {
  const std::optional<CodeOption> code = read_sync1_code(item);
  if (!code) return std::nullopt;
  ProductOption option{.position = position, .id = code->id, .name = code->name};
  const json::Value* direct = item.find("direct");
  // A missing flag, or one that isn't a boolean, counts as indirect, which keeps the product from
  // being proposed.
  option.direct = direct != nullptr && direct->as_bool() == true;
  const json::Value* control = item.find("controlType");
  if (control != nullptr && control->is_string()) option.control_type = control->as_string()->str();
  const json::Value* residual = item.find("residualPaymentType");
  // Any value other than null counts, even false or 0.
  option.has_residual_payment_type = residual != nullptr && !residual->is_null();
  return option;
}

// Unreadable codes are dropped without a note, so the later tests for exactly one code count
// readable codes.
std::vector<CodeOption> codes_of_type(const json::Value& codes, std::string_view type) {
  std::vector<CodeOption> found;
  for (const json::Value* item : sync1_codes_of_type(codes, type)) {
    if (std::optional<CodeOption> code = read_sync1_code(*item)) found.push_back(std::move(*code));
  }
  return found;
}

// The order of the codes decides, not that of the keywords: with "internet" listed before "web", a
// code named Web still wins if it comes first. The result points into `codes` and lasts as long as
// that vector is unchanged; null means no match.
const CodeOption* first_matching(const std::vector<CodeOption>& codes,
                                 const std::vector<std::string_view>& keywords) {
  for (const CodeOption& code : codes) {
    if (name_matches_keywords(code.name, keywords)) return &code;
  }
  return nullptr;
}

// Proposes a code for each answer of `table` in `map`; a note for the answers no code matches.
void match_status_codes(const StatusTable& table, const std::vector<CodeOption>& codes,
                        std::string_view words, json::Value& map, std::vector<std::string>& notes) {
  std::vector<std::string_view> unmatched;
  for (const auto& entry : table) {
    // When two codes share a name, the first one listed is taken.
    const auto found = std::find_if(codes.begin(), codes.end(), [&](const CodeOption& code) {
      return platform::ascii_iequal(code.name, entry.second);
    });
    if (found != codes.end()) {
      map[entry.first] = found->id;
    } else {
      // The answer gets no key in the map; all such answers are joined into one note rather than
      // one note apiece.
      unmatched.push_back(entry.first);
    }
  }
  if (!unmatched.empty()) {
    notes.push_back(
        fmt::format("No {} code matches {}; map them by hand.", words, fmt::join(unmatched, ", ")));
  }
}

// One row for each choice of the lending form's field, so the setup's rows follow the form. A key
// the form doesn't have gives no rows.
std::vector<ValueLabel> form_rows(std::string_view key) {
  std::vector<ValueLabel> rows;
  if (const forms::FormField* field = forms::find_field(*shared_lending_form_schema(), key)) {
    for (const forms::FormChoice& choice : field->choices) {
      rows.push_back(ValueLabel{choice.value, choice.label});
    }
  }
  return rows;
}

// Rebuilds the small {id, name} object that read_sync1_id_name_choice reads, so the choices are
// made by the shared reader. A code it gives no choice for is left out.
std::vector<FieldNote> code_choices(const std::vector<CodeOption>& codes) {
  std::vector<FieldNote> choices;
  for (const CodeOption& code : codes) {
    json::Value item = json::Value::object();
    item["id"] = code.id;
    item["name"] = code.name;
    if (std::optional<FieldNote> choice = read_sync1_id_name_choice(item)) {
      choices.push_back(std::move(*choice));
    }
  }
  return choices;
}

}  // namespace

// Compares word by word. A keyword of four or more letters also matches the start of a word, so
// "refinanc" finds both Refinance and Refinancing; shorter ones must be the whole word, so "car"
// doesn't match Card and "rv" doesn't match Rvs. A keyword inside a word isn't found: "purchase"
// doesn't match Repurchase.
bool name_matches_keywords(std::string_view name, const std::vector<std::string_view>& keywords) {
  const std::string lower = platform::unicode_lower(name);
  for (const std::string_view word : ascii_words(lower)) {
    for (const std::string_view keyword : keywords) {
      if (word == keyword || (keyword.size() > 3 && word.starts_with(keyword))) return true;
    }
  }
  return false;
}

// Falls back to the first key in the map's sorted order, so the result is the same on every run:
// with codes for married and separated, asking for "unmarried" gives "married". An empty map gives
// nothing.
std::optional<std::string> preferred_status_answer(
    const std::map<std::string, uint32_t, std::less<>>& codes, std::string_view preferred) {
  if (codes.contains(preferred)) return std::string(preferred);
  if (codes.empty()) return std::nullopt;
  return codes.begin()->first;
}

// Works on the answers alone, so it can be run on stored ones. Where nothing can be picked the key
// is left out of the proposal rather than set to null or 0.
ProviderProposal build_sync1_setup_options(const json::Value& products_answer,
                                           const json::Value& branches_answer,
                                           const json::Value& codes_answer) {
  std::vector<ProductOption> products;
  // The vector must be complete before the ranking starts, because the candidates point into it;
  // adding a product later could leave those pointers dangling.
  enabled_sync1_items(products_answer, [&](size_t position, const json::Value& item) {
    if (std::optional<ProductOption> option = read_sync1_option(position, item)) {
      products.push_back(std::move(*option));
    }
  });
  std::vector<CodeOption> branches;
  enabled_sync1_items(branches_answer, [&](size_t, const json::Value& item) {
    if (std::optional<CodeOption> branch = read_sync1_code(item)) branches.push_back(*branch);
  });
  const std::vector<CodeOption> purposes = codes_of_type(codes_answer, "PurposeCode");
  const std::vector<CodeOption> methods = codes_of_type(codes_answer, "PaymentMethod");
  const std::vector<CodeOption> frequencies = codes_of_type(codes_answer, "PaymentFrequency");
  const std::vector<CodeOption> marital = codes_of_type(codes_answer, "MaritalStatus");
  const std::vector<CodeOption> employment = codes_of_type(codes_answer, "EmploymentStatus");
  const std::vector<CodeOption> sources = codes_of_type(codes_answer, "ApplicationSource");

  std::vector<std::string> notes;
  json::Value proposal = json::Value::object();
  json::Value proposed_products = json::Value::object();
  // Each kind is ranked on its own, so one product can be proposed for several kinds if its name
  // fits them.
  for (const LoanKind& kind : loan_kinds()) {
    struct Candidate {
      const ProductOption* product;
      int score;
    };
    std::vector<Candidate> candidates;
    for (const ProductOption& product : products) {
      const bool by_name = name_matches_keywords(product.name, kind.keywords);
      bool by_control = false;
      // The control type is weaker evidence than the name, so it is ignored when the name fits
      // another kind. "Motorcycle Loan" with control type Automotive is therefore no candidate for
      // auto, while "Consumer Loan" with the same control type is.
      if (!kind.control_type.empty() && product.control_type == kind.control_type) {
        by_control = true;
        for (const LoanKind& other : loan_kinds()) {
          if (other.key != kind.key && name_matches_keywords(product.name, other.keywords)) {
            by_control = false;
          }
        }
      }
      if (by_name || by_control) {
        // A name match outweighs a control type match. For auto, "Auto Loan" with control type
        // Automotive scores 3, "Vehicle Loan" without one scores 2, and "Consumer Loan" with
        // Automotive scores 1.
        candidates.push_back({&product, (by_name ? 2 : 0) + (by_control ? 1 : 0)});
      }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
          // Being direct comes before the score, so a direct product scoring 1 beats an indirect
          // one scoring 3. The check on the front candidate below depends on this order.
          if (a.product->direct != b.product->direct) return a.product->direct;
          if (a.score != b.score) return a.score > b.score;
          // Between equal scores, a product without a residual payment type goes first; after that
          // the order of Sync1's list decides.
          if (a.product->has_residual_payment_type != b.product->has_residual_payment_type) {
            return !a.product->has_residual_payment_type;
          }
          return a.product->position < b.product->position;
        });
    if (candidates.empty()) {
      notes.push_back(fmt::format("No product looks like a {} loan.", kind.label));
      continue;
    }
    const ProductOption& first = *candidates.front().product;
    // Direct candidates sort first, so an indirect one at the front means there is no direct
    // candidate at all. The kind then gets a note and no product.
    if (!first.direct) {
      notes.push_back(
          fmt::format("The only product that looks like a {} loan, {}, is indirect, "
                      "and an indirect product can't take applications through the "
                      "API.",
                      kind.label, first.name));
      continue;
    }
    json::Value entry = json::Value::object();
    entry["productId"] = first.id;
    // The personal kind has no collateral type, so its entry goes without the member, which is how
    // the form describes an unsecured product.
    if (!kind.collateral_type.empty()) entry["collateralType"] = kind.collateral_type;
    proposed_products[kind.key] = std::move(entry);
  }
  proposal["products"] = std::move(proposed_products);
  proposal["version"] = 2;

  // Branch names aren't compared with anything: a lone branch is proposed, and among several the
  // choice is left to the person.
  if (branches.size() == 1) {
    proposal["branchId"] = branches.front().id;
  } else if (branches.empty()) {
    notes.push_back("Sync1 lists no enabled branch.");
  } else {
    notes.push_back("Choose the branch applications go to.");
  }

  json::Value proposed_purposes = json::Value::object();
  if (const CodeOption* purchase = first_matching(purposes, {"purchase"})) {
    proposed_purposes["purchase"] = purchase->id;
  } else if (purposes.size() == 1) {
    proposed_purposes["purchase"] = purposes.front().id;
    notes.push_back(fmt::format("Sync1 lists one purpose code, {}; it is proposed for purchases.",
                                purposes.front().name));
  } else {
    notes.push_back("No purpose code looks like a purchase.");
  }
  // Unlike the purchase, this has no fallback to a lone code: without a name match the purpose
  // stays unset.
  if (const CodeOption* refinance = first_matching(purposes, {"refinanc"})) {
    proposed_purposes["refinance"] = refinance->id;
  } else {
    notes.push_back(
        "No purpose code looks like a refinance, so refinances can't be submitted until one is "
        "chosen.");
  }
  proposal["purposes"] = std::move(proposed_purposes);

  if (methods.size() == 1) {
    proposal["paymentMethodId"] = methods.front().id;
  } else if (methods.empty()) {
    notes.push_back("Sync1 lists no payment method.");
  } else {
    notes.push_back("Choose a payment method.");
  }
  // The whole name has to be "monthly", ignoring case, so Semi-monthly isn't taken for it.
  const auto monthly = std::find_if(frequencies.begin(), frequencies.end(), [](const auto& code) {
    return platform::ascii_iequal(code.name, "monthly");
  });
  if (monthly != frequencies.end()) {
    proposal["paymentFrequencyId"] = monthly->id;
  } else {
    notes.push_back("No payment frequency is named Monthly.");
  }
  // The source may stay unset, so finding none is a note that allows sending none.
  if (const CodeOption* source = first_matching(sources, {"internet", "online", "web"})) {
    proposal["sourceId"] = source->id;
  } else if (sources.size() == 1) {
    proposal["sourceId"] = sources.front().id;
    notes.push_back(fmt::format("Sync1 lists one application source, {}; it is proposed.",
                                sources.front().name));
  } else {
    notes.push_back("No application source looks like the internet; choose one, or send none.");
  }
  // The map is stored even when no answer matched. Nothing is proposed for the codes that cover
  // any other answer; those fields are for the person to fill.
  json::Value marital_map = json::Value::object();
  match_status_codes(marital_table(), marital, "marital status", marital_map, notes);
  proposal["maritalStatuses"] = std::move(marital_map);
  json::Value employment_map = json::Value::object();
  match_status_codes(employment_table(), employment, "employment status", employment_map, notes);
  proposal["employmentStatuses"] = std::move(employment_map);

  std::vector<FieldNote> product_choices;
  // Indirect products are passed on too, with their direct flag, although the ranking above
  // doesn't propose them.
  for (const ProductOption& product : products) {
    const json::Value item =
        sync1_product_entry(product.id, product.name, product.direct, product.control_type);
    if (std::optional<FieldNote> choice = read_sync1_product_choice(item)) {
      product_choices.push_back(std::move(*choice));
    }
  }
  // text_choices takes a JSON array, so the fixed list is copied into one first.
  json::Value collateral_types = json::Value::array();
  for (const std::string_view type : kCollateralTypes) {
    collateral_types.as_array()->push_back(json::Value(type));
  }
  std::vector<FieldNote> collateral_choices = text_choices(collateral_types);
  // Product and collateral type both have a row per choice of the form's "collateral" field, so a
  // loan type reads across the two. The purpose codes are listed in full for purchase and
  // refinance alike, whatever was proposed. The two moved choice lists must not be used after
  // this.
  std::vector<FormFieldSpec> fields{
      setup_field_with_rows("product", "Loan product",
                            "A loan type without a product isn't offered to members.",
                            form_rows("collateral"), std::move(product_choices), true),
      setup_field_with_rows("collateralType", "Collateral type",
                            "Leave a loan type without one for an unsecured product.",
                            form_rows("collateral"), std::move(collateral_choices), false),
      setup_field("branch", "Branch", "Where applications go.", code_choices(branches), true),
      setup_field("purchasePurpose", "Purpose for a purchase", std::nullopt, code_choices(purposes),
                  true),
      setup_field("refinancePurpose", "Purpose for a refinance",
                  "Without one, refinances can't be submitted.", code_choices(purposes), false),
      setup_field("paymentMethod", "Payment method", std::nullopt, code_choices(methods), true),
      setup_field("paymentFrequency", "Payment frequency", std::nullopt, code_choices(frequencies),
                  true),
      setup_field("source", "Application source", std::nullopt, code_choices(sources), false),
      setup_field_with_rows("maritalStatus", "Marital status",
                            "The code for each answer a member can give.",
                            form_rows("maritalStatus"), code_choices(marital), false),
      setup_field("maritalStatusOther", "Marital status for any other answer", std::nullopt,
                  code_choices(marital), false),
      setup_field_with_rows("employmentStatus", "Employment status",
                            "The code for each answer a member can give.",
                            form_rows("employmentStatus"), code_choices(employment), false),
      setup_field("employmentStatusOther", "Employment status for any other answer", std::nullopt,
                  code_choices(employment), false),
  };
  return setup_form(kSync1Provider, std::move(fields), sync1_setup_from_mapping(proposal),
                    std::move(notes));
}

// The calls run one after another with the same stop token. An exception from any of them passes
// to the caller, so no form is built from partial answers.
ProviderProposal sync1_setup_options(LosGateway& gateway, std::stop_token stop) {
  const json::Value products =
      gateway.call_operation("get_loan_products", json::Value::object(), stop);
  const json::Value branches = gateway.call_operation("get_branches", json::Value::object(), stop);
  const json::Value codes = gateway.call_operation("get_codes", json::Value::object(), stop);
  return build_sync1_setup_options(products, branches, codes);
}

// Builds the body and returns it without sending anything. The loan type is checked before the
// lookup; a loan type without a product throws here, and the remaining gaps in the mapping are
// left to the checks of build_sync1_application_payload, whose LendingError passes through.
json::Value validate_sync1_setup(const Sync1Mapping& mapping, std::string_view loan_type,
                                 std::string_view reference) {
  check_offered_loan_type(loan_type);
  const auto product = mapping.products.find(loan_type);
  if (product == mapping.products.end()) {
    throw LendingError(fmt::format("The mapping has no product for {}.", loan_type));
  }
  Application application = test_applicant(loan_type);
  // Replaces a field test_applicant may already have set, so the values below win.
  const auto put = [&](std::string key, std::string value) {
    Field field;
    field.value = std::move(value);
    application.fields.insert_or_assign(std::move(key), std::move(field));
  };
  // Has a city, state and zip, the parts an address must parse to.
  put("address", "100 Test Street, Austin, TX 78701");
  put("employer", "Test Employer");
  put("annualIncome", "50000");
  // Follows the mapping, not the loan type: a product mapped without a collateral type gets no
  // vehicle. The text starts with a year so that it splits into year 2020, make Test and model
  // Vehicle.
  if (product->second.collateral_type) put("vehicle", "2020 Test Vehicle");
  // The test answer has to be one the mapping holds a code for, so another mapped answer stands in
  // when "unmarried" isn't mapped. With no mapped answers the field isn't set here.
  if (std::optional<std::string> answer =
          preferred_status_answer(mapping.marital_statuses, "unmarried")) {
    put("maritalStatus", std::move(*answer));
  }
  if (std::optional<std::string> answer =
          preferred_status_answer(mapping.employment_statuses, "full-time")) {
    put("employmentStatus", std::move(*answer));
  }
  return build_sync1_application_payload(application, mapping, reference);
}

}  // namespace norva::loan_application
