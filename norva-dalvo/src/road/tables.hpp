// The member tables the script run brings to the `norva` tree: every module's table, from the
// tool bridges (`norva.seeing`, `norva.thinking`) and the browser members to the vocabulary's
// modules (src/modules/).
#pragma once

namespace norva::dalvo {

// Installs every table source (tree.hpp), once per process; any thread. Called before the
// first tree is built.
void install_road_member_tables();

}  // namespace norva::dalvo
