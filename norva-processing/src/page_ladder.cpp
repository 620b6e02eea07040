#include "norva-processing/src/page_ladder.hpp"

#include <stdexcept>

namespace norva::processing {

json::Value ladder_reply_schema() { throw std::logic_error("not built"); }
std::string_view ladder_instruction() noexcept { return {}; }
std::optional<LadderLine> parse_ladder_reply(std::string_view) {
  throw std::logic_error("not built");
}
PageOutcome read_page_ladder(uint32_t, const std::vector<uint8_t>&, std::string_view,
                             const ProcessingInference&, std::string_view) {
  throw std::logic_error("not built");
}
std::vector<std::pair<uint32_t, PageOutcome>> spawn_ladder_reads(
    const std::vector<std::pair<uint32_t, std::shared_ptr<const std::vector<uint8_t>>>>&,
    std::string_view, const ProcessingInference&) {
  throw std::logic_error("not built");
}
std::map<uint32_t, std::string> build_segment_page_text(SegmentNotebook&, std::string_view,
                                                        std::string_view, uint32_t,
                                                        const ProcessingInference&) {
  throw std::logic_error("not built");
}

}  // namespace norva::processing
