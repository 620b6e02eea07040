// A memory store over a real catalog file in a temporary folder, with builders of its rows and
// a side connection that reads the tables directly.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory-store/src/schema.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/db_file.hpp"

namespace norva::memory::testing {

inline constexpr const char* kOwner = "ana";
inline constexpr const char* kProvider = "anthropic";

// A time of the callers' format on 2026-01-01, `minute` minutes after midnight.
inline std::string at(int minute) {
  return fmt::format("2026-01-01T{:02}:{:02}:00.000Z", minute / 60, minute % 60);
}

// An unconfirmed institution fact of kOwner from kProvider, in the inbox, created at(minute).
inline MemoryObservation fact(const std::string& id, const std::string& statement, int minute = 0) {
  MemoryObservation o;
  o.id = id;
  o.owner = kOwner;
  o.type = std::string(kInstitutionFact);
  o.statement = statement;
  o.keywords = {"k1", "k2"};
  o.topic_hint = "hint";
  o.provider = kProvider;
  o.source_session = "chat-1";
  o.source_turn_from = 1;
  o.source_turn_through = 2;
  o.created_at = o.updated_at = at(minute);
  return o;
}

// A user preference of kOwner from kProvider.
inline MemoryObservation preference(const std::string& id, const std::string& key,
                                    const std::string& value, int minute = 0,
                                    bool confirmed = false) {
  MemoryObservation o = fact(id, key + "=" + value, minute);
  o.type = std::string(kUserPreference);
  o.pref_key = key;
  o.pref_value = value;
  o.user_confirmed = confirmed;
  return o;
}

// An index builder that carries every live topic, its hash the topic's revision.
inline IndexBuild index_of_all(std::span<const MemoryTopic> topics,
                               std::span<const MemoryObservation>) {
  IndexBuild build;
  build.provider = kProvider;
  for (const MemoryTopic& topic : topics) {
    build.text += topic.slug + ";";
    build.hashes.push_back({topic.id, "h" + std::to_string(topic.revision)});
  }
  return build;
}

// The catalog file at `path` with the memory's tables.
inline catalog::CatalogStore open_memory_catalog(const std::string& path) {
  const catalog::CatalogSchemaModule modules[] = {memory_schema_module()};
  return catalog::open_catalog_store(path, platform::default_env(), modules);
}

class MemoryStoreTest : public norva::testing::DbFileTest {
 protected:
  MemoryStoreTest() : DbFileTest("catalog.norvadb") {}

  catalog::CatalogStore catalog = open_memory_catalog(path);
  MemoryStore store{catalog.file()};

  // One text column of one row, read through the store's own connection.
  std::optional<std::string> cell(const std::string& sql) {
    return catalog.file().with_connection(
        [&](sqlite::Connection& db) -> std::optional<std::string> {
          sqlite::Statement s = db.prepare(sql);
          if (!s.step() || s.is_null(0)) return std::nullopt;
          return s.value(0).index() == 1 ? std::to_string(std::get<int64_t>(s.value(0)))
                                         : s.text(0);
        });
  }
  void exec(const std::string& sql) {
    catalog.file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }
  // A live topic of kOwner as a pass left it: its lines cite the given observations.
  void add_topic(const std::string& id, const std::string& slug,
                 const std::vector<TopicLine>& lines, const std::string& type = "institution_fact",
                 int minute = 0, const std::string& description = "") {
    exec(
        "INSERT INTO memory_topics (id, owner, type, slug, title, description, body, keywords, "
        "provider, created_at, updated_at) VALUES ('" +
        id + "', 'ana', '" + type + "', '" + slug + "', 'Title " + id + "', '" + description +
        "', '" + lines_text(lines) + "', '[\"kw\"]', 'anthropic', '" + at(minute) + "', '" +
        at(minute) + "')");
  }
  // Folds the observation into the topic directly (as a pass would have).
  void fold_into(const std::string& observation_id, const std::string& topic_id) {
    exec("UPDATE memory_observations SET state = 'folded', topic_id = '" + topic_id +
         "' WHERE id = '" + observation_id + "'");
  }

  static std::string lines_text(const std::vector<TopicLine>& lines) {
    std::string out = "[";
    for (const TopicLine& line : lines) {
      if (out.size() > 1) out += ",";
      out += "{\"text\":\"" + line.text + "\",\"evidence\":[";
      for (size_t i = 0; i < line.evidence.size(); ++i) {
        out += (i ? ",\"" : "\"") + line.evidence[i] + "\"";
      }
      out += "]}";
    }
    return out + "]";
  }
};

}  // namespace norva::memory::testing
