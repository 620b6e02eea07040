#include "norva-dalvo/src/road/tables.hpp"

#include <mutex>

#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/browser/members.hpp"
#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

void install_road_member_tables() {
  static std::once_flag once;
  std::call_once(once, [] {
    set_member_table_source(NorvaModule::Seeing, seeing_member_table);
    set_member_table_source(NorvaModule::Thinking, thinking_member_table);
    set_member_table_source(NorvaModule::ConnectorsBrowser, browser_member_table);
  });
}

}  // namespace norva::dalvo
