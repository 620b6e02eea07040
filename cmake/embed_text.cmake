# Writes OUTPUT, a C++ source that defines NAMESPACE::FUNCTION() (declared in HEADER) as the bytes
# of INPUT, so that a library carries a text file (a stylesheet, a page script) in itself.
#   cmake -DINPUT=a.css -DOUTPUT=a_data.cpp -DHEADER=norva-x/src/a.hpp -DNAMESPACE=norva::x
#         -DFUNCTION=a_css -P embed_text.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT} by embed_text.cmake; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {
constexpr char kEmbedded[${size}] = {
${bytes}
};
}  // namespace

std::string_view ${FUNCTION}() noexcept { return {kEmbedded, sizeof kEmbedded}; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
