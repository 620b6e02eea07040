// The job kinds and work-item kinds built into the addon: the work queue's table of a kit is
// filled here when the kit opens, one line per kind.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

void fill_work_kinds(sdk::NorvaKit& kit);

}  // namespace norva::node
