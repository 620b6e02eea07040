// The host interface of the notebook folders of the workspace's notebook index, as the notebook
// tools change them. The kit's host object serves it (norva-chat-host/src/host_folders.cpp);
// reach it with `host.service<FolderHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp); the
// changing operations refuse in a conversation with a notebook scope. Records are plain values;
// any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-index/src/records.hpp"

namespace norva::notebooks {

// A folder with its notebooks, in the order they were added.
struct FolderListing {
  notebook_index::NotebookFolder folder;
  std::vector<std::string> notebook_ids;
};

class FolderHost {
 public:
  static constexpr std::string_view kServiceName = "Notebook folders";

  virtual ~FolderHost() = default;

  virtual std::vector<FolderListing> host_list_notebook_index(std::stop_token stop) = 0;
  virtual FolderListing host_create_notebook_folder(std::string_view name,
                                                    std::stop_token stop) = 0;
  // The number of memberships added (one that exists is left as it is).
  virtual uint64_t host_change_notebook_folders(std::string_view folder_id,
                                                const std::vector<std::string>& notebook_ids,
                                                std::stop_token stop) = 0;
  // The number of memberships removed.
  virtual uint64_t host_remove_from_notebook_folder(std::string_view folder_id,
                                                    const std::vector<std::string>& notebook_ids,
                                                    std::stop_token stop) = 0;
};

}  // namespace norva::notebooks
