// What document intake installs on each kit the addon opens: the folder classifier of
// `notebooks.scanFolders`.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::intake {

void install_kit_intake(sdk::NorvaKit& kit);

}  // namespace norva::intake
