// The sample loan book that the loan-modification tools carry: six commercial loans of a
// fictional bank, read once by `sample_book()`. The text is the book's JSON form exactly.
#include "norva-banking-tools/src/loan_mod/book.hpp"

namespace norva::banking_tools {

// Hands out the sample book as JSON held in the program itself, so the book needs no file and no
// setup before the first call. Each call gives a view of the same constant; nothing is parsed,
// copied or allocated here, so the function can be noexcept and run on any thread. Dates are
// written YYYY-MM-DD, the form date_text turns into words, and amounts meant for arithmetic are
// bare whole-dollar numbers. The two revolving loans, 100277 and 100628, have 0 amortization
// months, and the variable-rate loans carry an index and a margin that the fixed-rate loans leave
// out.
std::string_view sample_book_text() noexcept {
  // The raw literal needs its "book" tag: the rate phrase "(8.50% today)" puts a closing
  // parenthesis right before a quote, which would end an untagged literal there. Figures that
  // depend on each other must change together. The three variable rates all rest on a prime of
  // 7.50: 8.50 less 1.00, 8.00 less 0.50 and 8.25 less 0.75. The order of collateral and
  // guarantors matters too, since the field lists number them by position: c2 on loan 100628 is
  // the farmland. An item without a figure, such as the blanket lien on loan 100511, leaves
  // valueAmount out rather than giving 0.
  static constexpr std::string_view kText = R"book({
  "bank": "Millbrook Valley Bank",
  "asOf": "2026-10-01",
  "loans": [
    {
      "number": 100245,
      "borrower": "Harbor Street LLC",
      "product": "Owner-occupied commercial real estate",
      "purpose": "Purchase of the borrower's office and warehouse building",
      "officer": "Dana Whitcomb",
      "balance": 1612400,
      "commitment": 1850000,
      "revolving": false,
      "rate": "6.75% fixed",
      "ratePercent": "6.75",
      "rateKind": "fixed",
      "payment": "$12,804 monthly principal and interest",
      "amortMonths": 300,
      "originated": "2016-12-15",
      "maturity": "2026-12-15",
      "collateral": [
        {
          "kind": "Real estate",
          "description": "Office and warehouse, 410 Harbor Street",
          "value": "$2,400,000 appraisal",
          "valueAmount": 2400000,
          "asOf": "2025-06-12",
          "lien": "First"
        }
      ],
      "guarantors": [
        {
          "name": "Marisol Ortega",
          "capacity": "Unlimited"
        }
      ],
      "note": "Balloon due at maturity; the borrower has asked about an extension.",
      "search": "waterfront warehouse ortega"
    },
    {
      "number": 100277,
      "borrower": "Harbor Components Inc.",
      "product": "Working-capital line",
      "purpose": "Seasonal inventory and receivables",
      "officer": "Dana Whitcomb",
      "balance": 175000,
      "commitment": 400000,
      "revolving": true,
      "rate": "Prime + 1.00% (8.50% today)",
      "ratePercent": "8.50",
      "rateKind": "variable",
      "index": "prime",
      "margin": "1.00",
      "payment": "Monthly interest on the outstanding balance",
      "amortMonths": 0,
      "originated": "2024-01-31",
      "maturity": "2027-01-31",
      "collateral": [
        {
          "kind": "Accounts or inventory",
          "description": "All receivables and inventory",
          "value": "$310,000 borrowing base",
          "valueAmount": 310000,
          "asOf": "2026-09-30",
          "lien": "First"
        }
      ],
      "guarantors": [
        {
          "name": "Peter Lindqvist",
          "capacity": "Unlimited"
        }
      ],
      "note": "Borrowing base certificates are received monthly.",
      "search": "marine parts lindqvist line of credit"
    },
    {
      "number": 100318,
      "borrower": "Cobalt Ridge Excavating LLC",
      "product": "Equipment term loan",
      "purpose": "Purchase of two excavators and a loader",
      "officer": "Luis Ferrante",
      "balance": 286500,
      "commitment": 450000,
      "revolving": false,
      "rate": "7.10% fixed",
      "ratePercent": "7.10",
      "rateKind": "fixed",
      "payment": "$8,912 monthly principal and interest",
      "amortMonths": 60,
      "originated": "2021-11-30",
      "maturity": "2026-11-30",
      "collateral": [
        {
          "kind": "Equipment",
          "description": "Two tracked excavators and one wheel loader",
          "value": "$340,000 orderly liquidation value",
          "valueAmount": 340000,
          "asOf": "2026-03-15",
          "lien": "First"
        }
      ],
      "guarantors": [
        {
          "name": "Gregory Pell",
          "capacity": "Unlimited"
        },
        {
          "name": "Ana Pell",
          "capacity": "Unlimited"
        }
      ],
      "note": "Five-year balloon; the owners have asked to renew.",
      "search": "construction pell machinery"
    },
    {
      "number": 100402,
      "borrower": "Westgate Plaza Partners LP",
      "product": "Investment real estate",
      "purpose": "Refinance of a retail strip center",
      "officer": "Luis Ferrante",
      "balance": 2245000,
      "commitment": 2600000,
      "revolving": false,
      "rate": "Prime + 0.50% (8.00% today)",
      "ratePercent": "8.00",
      "rateKind": "variable",
      "index": "prime",
      "margin": "0.50",
      "payment": "$17,330 monthly principal and interest",
      "amortMonths": 300,
      "originated": "2021-03-01",
      "maturity": "2031-03-01",
      "collateral": [
        {
          "kind": "Real estate",
          "description": "Westgate Plaza retail center, 12 units",
          "value": "$3,650,000 appraisal",
          "valueAmount": 3650000,
          "asOf": "2024-11-20",
          "lien": "First"
        }
      ],
      "guarantors": [
        {
          "name": "Westgate Holdings Inc.",
          "capacity": "Limited"
        }
      ],
      "note": "Rent roll reviewed each spring.",
      "search": "shopping center retail strip"
    },
    {
      "number": 100511,
      "borrower": "Lakeside Dental, P.A.",
      "product": "Practice real estate",
      "purpose": "Purchase and build-out of the practice building",
      "officer": "Renee Okafor",
      "balance": 485000,
      "commitment": 620000,
      "revolving": false,
      "rate": "8.25% fixed",
      "ratePercent": "8.25",
      "rateKind": "fixed",
      "payment": "$5,283 monthly principal and interest",
      "amortMonths": 240,
      "originated": "2010-08-01",
      "maturity": "2030-08-01",
      "collateral": [
        {
          "kind": "Real estate",
          "description": "Dental office, 88 Lakeshore Drive",
          "value": "$790,000 appraisal",
          "valueAmount": 790000,
          "asOf": "2025-02-04",
          "lien": "First"
        },
        {
          "kind": "Equipment",
          "description": "Dental chairs, imaging and practice equipment",
          "value": "Blanket lien, not separately valued",
          "asOf": "2025-02-04",
          "lien": "First"
        }
      ],
      "guarantors": [
        {
          "name": "Dr. Helen Marsh",
          "capacity": "Unlimited"
        },
        {
          "name": "Dr. Victor Marsh",
          "capacity": "Unlimited"
        }
      ],
      "note": "",
      "search": "dentist marsh clinic"
    },
    {
      "number": 100628,
      "borrower": "Riverton Grain Co.",
      "product": "Grain facility line",
      "purpose": "Grain purchases and facility working capital",
      "officer": "Renee Okafor",
      "balance": 1100000,
      "commitment": 1500000,
      "revolving": true,
      "rate": "Prime + 0.75% (8.25% today)",
      "ratePercent": "8.25",
      "rateKind": "variable",
      "index": "prime",
      "margin": "0.75",
      "payment": "Monthly interest on the outstanding balance",
      "amortMonths": 0,
      "originated": "2023-02-28",
      "maturity": "2027-02-28",
      "collateral": [
        {
          "kind": "Real estate",
          "description": "Grain elevator and storage bins, Route 9",
          "value": "$1,650,000 appraisal",
          "valueAmount": 1650000,
          "asOf": "2025-08-18",
          "lien": "First"
        },
        {
          "kind": "Real estate",
          "description": "Farmland, 240 acres adjoining the elevator",
          "value": "$790,000 appraisal",
          "valueAmount": 790000,
          "asOf": "2025-08-18",
          "lien": "Second"
        }
      ],
      "guarantors": [
        {
          "name": "Thomas Riverton",
          "capacity": "Unlimited"
        },
        {
          "name": "Clara Riverton",
          "capacity": "Unlimited"
        }
      ],
      "note": "Line peaks after harvest.",
      "search": "elevator farm agriculture"
    }
  ]
}
)book";
  // The view is a pointer and a length into static storage, so a caller may keep it, or pieces cut
  // from it, for as long as the program runs. The text starts at the opening brace, with no line
  // break before it, and ends with the line break after the closing brace, so its reader has to
  // accept white space after the value, as JSON allows.
  return kText;
}

}  // namespace norva::banking_tools
