// The install token a kit presents to Norva HQ and opens its provisioned secrets with: the
// configuration's at opening, until config.setNorvaToken replaces it. The replacement lives only
// in memory, for the kit's life; nothing is written.
//
// Threads: any; the token has its own lock (a kit slot), held only to read or swap it.
#pragma once

#include <optional>
#include <string>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::inference_service {

std::optional<std::string> kit_norva_token(const sdk::NorvaKit& kit);
void replace_kit_norva_token(const sdk::NorvaKit& kit, std::optional<std::string> token);

}  // namespace norva::inference_service
