# Writes OUTPUT, a C++ source that defines norva::reports::stipulation_review_css() as the bytes
# of INPUT (the stylesheet), so the library carries the stylesheet in itself.
#   cmake -DINPUT=stipulation-review.css -DOUTPUT=stylesheet_data.cpp -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT} by embed.cmake; do not edit.
#include \"norva-reports/src/report_markup.hpp\"

namespace norva::reports {

namespace {
constexpr char kStylesheet[${size}] = {
${bytes}
};
}  // namespace

std::string_view stipulation_review_css() noexcept { return {kStylesheet, sizeof kStylesheet}; }

}  // namespace norva::reports
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
