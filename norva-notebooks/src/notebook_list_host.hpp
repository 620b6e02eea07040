// The host interface of the workspace's notebooks as the chat tools see them: the listing, and
// read-only SQL over one notebook's database. The kit's host object serves it
// (norva-chat-host/src/host_notebook_list.cpp); reach it with `host.service<NotebookListHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp). Records
// are plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::notebooks {

struct NotebookListEntry {
  std::string id;
  std::string name;
  std::string status;
  std::string created_at;
  std::string updated_at;
  uint64_t document_count = 0;
  uint64_t file_count = 0;
  bool trashed = false;
  bool feature = false;
};

class NotebookListHost {
 public:
  static constexpr std::string_view kServiceName = "The notebook listing";

  virtual ~NotebookListHost() = default;

  virtual std::vector<NotebookListEntry> host_list_notebooks(std::stop_token stop) = 0;
  // {"columns": [...], "rows": [[...], ...]}.
  virtual json::Value host_notebook_sql(std::string_view notebook_id, std::string_view sql,
                                        std::vector<json::Value> params, std::stop_token stop) = 0;
};

}  // namespace norva::notebooks
