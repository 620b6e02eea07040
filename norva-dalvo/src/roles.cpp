/*
 * Reads the host's source listing into ContextView records and applies a run's role bindings to
 * them. A binding moves a role: other sources lose it, and the bound source gains it on a free
 * view or on an added copy. The script road calls the parts one by one before a run, while
 * bound_context_views does the same from inside one. All of it works on values, so the host's
 * listing stays unchanged.
 */
#include "norva-dalvo/src/roles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/run_state.hpp"
#include "norva-json/src/text.hpp"

namespace norva::dalvo {

namespace {

[[noreturn]] void bad_listing(std::string_view what) {
  throw DalvoError(DalvoErrorKind::Run,
                   fmt::format("the host's context views are not readable: {}", what));
}

// A missing key, a null and a value of another type all fail alike, so the returned text always
// comes from a real string, though it may be empty.
std::string text_member(const json::Value& source, std::string_view key) {
  const json::Value* v = source.find(key);
  if (v == nullptr || !v->is_string()) bad_listing(fmt::format("`{}` is not a string", key));
  return v->as_string()->str();
}

// A missing or null key gives an empty list; a value that is present must be a list of strings
// throughout.
std::vector<std::string> texts_member(const json::Value& source, std::string_view key) {
  const json::Value* v = source.find(key);
  std::vector<std::string> out;
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) bad_listing(fmt::format("`{}` is not a list", key));
  for (const json::Value& item : *v->as_array()) {
    if (!item.is_string()) bad_listing(fmt::format("`{}` holds a non-string", key));
    out.push_back(item.as_string()->str());
  }
  return out;
}

json::Value texts_json(const std::vector<std::string>& texts) {
  json::Array out;
  for (const std::string& t : texts) out.push_back(json::Value(t));
  return json::Value(std::move(out));
}

}  // namespace

std::vector<ContextView> context_views_from_sources(const std::vector<json::Value>& sources) {
  std::vector<ContextView> views;
  views.reserve(sources.size());
  for (const json::Value& source : sources) {
    if (!source.is_object()) bad_listing("a source is not an object");
    ContextView view;
    view.source_id = text_member(source, "sourceId");
    view.view = text_member(source, "view");
    view.columns = texts_member(source, "columns");
    view.skipped = texts_member(source, "skipped");
    // A missing or null role means the view holds none, while an empty string is kept as a role.
    if (const json::Value* role = source.find("role"); role != nullptr && !role->is_null()) {
      if (!role->is_string()) bad_listing("`role` is not a string");
      view.role = role->as_string()->str();
    }
    views.push_back(std::move(view));
  }
  return views;
}

json::Value context_view_json(const ContextView& view) {
  json::Value::Object out;
  out.insert_or_assign("columns", texts_json(view.columns));
  out.insert_or_assign("role", view.role ? json::Value(*view.role) : json::Value());
  out.insert_or_assign("skipped", texts_json(view.skipped));
  out.insert_or_assign("sourceId", json::Value(view.source_id));
  out.insert_or_assign("view", json::Value(view.view));
  return json::Value(std::move(out));
}

std::vector<ContextView> bind_context_roles(std::vector<ContextView> views,
                                            const BoundRoles& bound) {
  // With nothing bound the list goes back as it came; the removal of views without a role at the
  // end is skipped too.
  if (bound.empty()) return views;
  for (const auto& pair : bound) {
    const std::string& role = pair.first;
    const std::string& source = pair.second;
    auto first = std::find_if(views.begin(), views.end(),
                              [&](const ContextView& v) { return v.source_id == source; });
    if (first == views.end()) {
      throw DalvoError(
          DalvoErrorKind::Run,
          fmt::format("the context role {} is bound to the source {}, which has no view on this "
                      "machine; bind a table source's sourceId from list_context_sources",
                      json::debug_quoted(role), json::debug_quoted(source)));
    }
    // Copied now because push_back below may move the vector's storage, after which the iterator
    // would no longer be valid.
    ContextView copy = *first;
    // Takes the role from every other source, so that after this binding only the bound source
    // holds it.
    for (ContextView& v : views) {
      if (v.source_id != source && v.role == role) v.role.reset();
    }
    const bool held = std::any_of(views.begin(), views.end(), [&](const ContextView& v) {
      return v.source_id == source && v.role == role;
    });
    if (held) continue;
    // Prefers a view of the source that has no role yet, which keeps the list from growing.
    auto free = std::find_if(views.begin(), views.end(), [&](const ContextView& v) {
      return v.source_id == source && !v.role;
    });
    if (free != views.end()) {
      free->role = role;
    } else {
      // The source already serves other roles, so it is listed once more. With x and y both bound
      // to s1, whose one view has no role, x takes that view and y gets a copy with the same
      // columns.
      copy.role = role;
      views.push_back(std::move(copy));
    }
  }
  // A source that now has a role drops its views without one; a source with no role at all keeps
  // them. The set owns its ids, so it stays valid while erase_if shifts the views.
  std::set<std::string, std::less<>> with_role;
  for (const ContextView& v : views) {
    if (v.role) with_role.insert(v.source_id);
  }
  std::erase_if(views,
                [&](const ContextView& v) { return !v.role && with_role.contains(v.source_id); });
  return views;
}

// A role held by two views appears twice, as duplicates are not removed.
std::vector<std::string> roles_held(const std::vector<ContextView>& views) {
  std::vector<std::string> roles;
  for (const ContextView& v : views) {
    if (v.role) roles.push_back(*v.role);
  }
  return roles;
}

// Asks the host anew on each call and leaves state.context_views alone. Waiting through block_on
// keeps the host's time out of the script's time.
std::vector<ContextView> bound_context_views(DalvoRunState& state) {
  std::vector<json::Value> sources = state.runtime->block_on([&](std::stop_token stop) {
    return state.host->service<context_data::ContextHost>().host_list_context_sources(stop);
  });
  return bind_context_roles(context_views_from_sources(sources), *state.run.bound_roles);
}

}  // namespace norva::dalvo
