# Writes OUTPUT, a C++ source that defines norva::browser::recorder_page_script() as the bytes of
# INPUT (the recorder's page script), so the library carries the script in itself.
#   cmake -DINPUT=page_script.js -DOUTPUT=page_script_data.cpp -P embed_script.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT} by embed_script.cmake; do not edit.
#include \"norva-browser/src/recorder/recorder.hpp\"

namespace norva::browser {

namespace {
constexpr char kPageScript[${size}] = {
${bytes}
};
}  // namespace

std::string_view recorder_page_script() noexcept { return {kPageScript, sizeof kPageScript}; }

}  // namespace norva::browser
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
