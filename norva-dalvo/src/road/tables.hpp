// The member tables the script run brings to the `norva` tree: `norva.seeing` and
// `norva.thinking` (the tool bridges) and `norva.connectors.browser` (the browser members).
#pragma once

namespace norva::dalvo {

// Installs the three table sources (tree.hpp), once per process; any thread. Called before the
// first tree is built.
void install_road_member_tables();

}  // namespace norva::dalvo
