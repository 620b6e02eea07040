/*
 * Registers the intake's folder classifier with a kit's notebooks, as the scanner they call.
 */
#include "norva-intake/src/kit_install.hpp"

#include "norva-intake/src/classifier.hpp"
#include "norva-notebooks/src/folder_scan.hpp"

namespace norva::intake {

void install_kit_intake(sdk::NorvaKit& kit) {
  notebooks::set_kit_folder_scanner(kit, scan_folders);
}

}  // namespace norva::intake
