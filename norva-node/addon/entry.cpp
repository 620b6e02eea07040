// The Node-API module entry of libnorva_node.
#include <node_api.h>

#include "norva-node/src/lib/call.hpp"

NAPI_MODULE_INIT() { return norva::node::init_module(env, exports); }
