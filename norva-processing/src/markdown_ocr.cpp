#include "norva-processing/src/markdown_ocr.hpp"

#include <stdexcept>

namespace norva::processing {

std::string_view ocr_instruction() noexcept { return {}; }
std::vector<OcrParagraph> split_markdown_paragraphs(std::string_view) {
  throw std::logic_error("not built");
}
OcrPage make_ocr_page(uint32_t, std::string) { throw std::logic_error("not built"); }
std::string ocr_page_json(const OcrPage&) { throw std::logic_error("not built"); }
OcrReply parse_ocr_reply(std::string_view, std::string, std::optional<std::string>) {
  throw std::logic_error("not built");
}
OcrPage fold_reply_to_page(const OcrReply&, uint32_t) { throw std::logic_error("not built"); }
OcrDocument join_ocr_pages(std::vector<OcrPage>, std::string) {
  throw std::logic_error("not built");
}
inference::CompleteRequest markdown_ocr_request(std::span<const uint8_t>, std::string_view,
                                                const OcrInference&, std::string_view) {
  throw std::logic_error("not built");
}
OcrReply markdown_ocr_call(std::span<const uint8_t>, std::string_view, const OcrInference&,
                           std::string_view) {
  throw std::logic_error("not built");
}
std::pair<std::vector<OcrPage>, std::string> ocr_page_window(std::span<const uint8_t>, uint32_t,
                                                             uint32_t, const OcrInference&,
                                                             std::string_view) {
  throw std::logic_error("not built");
}
OcrDocument ocr_document(std::span<const uint8_t>, std::string_view, const OcrInference&,
                         std::string_view) {
  throw std::logic_error("not built");
}
std::vector<std::pair<std::string, uint32_t>> ocr_selected_pages(std::span<const uint8_t>,
                                                                 std::span<const uint32_t>,
                                                                 const OcrInference&,
                                                                 std::string_view) {
  throw std::logic_error("not built");
}

}  // namespace norva::processing
