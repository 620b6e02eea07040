// The kit errors that name a notebook, raised where a notebook reference is resolved or a
// notebook file is opened. Their texts are the kit error's (norva-sdk/src/error.cpp); these give
// them their fields.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "norva-sdk/src/error.hpp"

namespace norva::notebooks {

// AmbiguousNotebook: `query` matched several notebooks (`candidates`, in the order found).
sdk::SdkError ambiguous_notebook(std::string query, std::vector<std::string> candidates);
// NotebookAlreadyOpen: another process holds the notebook's file.
sdk::SdkError notebook_already_open(std::string notebook_id);
// NotebookNotWritable: the notebook's file at `path` is read-only; `cause` is the store's error.
sdk::SdkError notebook_not_writable(std::string notebook_id, const std::filesystem::path& path,
                                    std::exception_ptr cause);

}  // namespace norva::notebooks
