// What the model gets to read about a loan: one LoansPQ loan (the MeridianLink reader's
// record) written as compact JSON in its declared member order, and its tasks.
//
// JSON form: members in the order the record declares them (not byte order); absent members
// left out; "applicants" and "decisionReasons" left out when empty, "tasks" always written, last;
// numbers in the shortest form that reads back, whole values with ".0", non-finite as null.
// Each applicant's "ssn" is masked as the loan card shows it ("***-**-6789", "***"), so no more
// than four digits of it reach the model.
//
// Pure functions; any thread. Writing cannot fail.
#pragma once

#include <string>

#include "norva-connectors/src/loan_system/meridianlink/loan.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::loan_tools {

using LoanDetail = connectors::MeridianLoan;
using LoanTask = connectors::MeridianTask;

// Appends one task as a JSON object with the keys category, description, completed, required,
// isApplied, priority, position, createOfficer, dateCreated, dateCompleted and completeOfficer,
// in that order, absent ones left out.
void write_loan_task(json::Writer& out, const LoanTask& task);

// The record's compact JSON.
std::string loan_detail_json(const LoanDetail& loan);

// Whether the task is a stipulation: its category is "stipulation" in any ASCII case.
bool is_stipulation(const LoanTask& task);
// A stipulation that is not completed (completed false or absent).
bool is_open_stipulation(const LoanTask& task);

}  // namespace norva::loan_tools
