// The Node-API module entry of libnorva_node_cli.node, the addon that ./norva loads: the shipped
// addon's surface, plus setTerminalStatusLine(drawing), through which the command line keeps its
// progress line below the log lines it writes to a terminal. The desktop application loads
// libnorva_node.node, which has no such function.
#include <node_api.h>

#include "norva-node/src/lib/call.hpp"

NAPI_MODULE_INIT() {
  return norva::node::init_module(env, exports, norva::node::command_line_functions());
}
