// The notebooks of a listing as the notebook tools put them into their results.
#include <gtest/gtest.h>

#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/notebook_items.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"

namespace norva::notebook_tools {
namespace {

TEST(NotebookItems, NotebookLists) {
  const std::vector<notebooks::NotebookListEntry> notebooks = {
      {"n1", "Jones HELOC", "completed", "2025-01-02T03:04:05.006Z", "", 0, 0}};
  EXPECT_EQ(
      json::to_string(notebook_items(notebooks).at(0)),
      R"({"createdAt":"2025-01-02T03:04:05.006Z","notebookId":"n1","notebookName":"Jones HELOC"})");
  EXPECT_EQ(json::to_string(notebook_refs(notebooks).at(0)),
            R"({"notebookId":"n1","notebookName":"Jones HELOC"})");
}

}  // namespace
}  // namespace norva::notebook_tools
