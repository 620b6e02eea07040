# Writes OUTPUT, a C++ source that defines norva::loan_tools::default_rate_file() as the text of
# INPUT (the built-in insurance rate file), so the library carries the file in itself.
#   cmake -DINPUT=calcworks-rate-file.xml -DOUTPUT=rate_file_data.cpp -P embed.cmake
file(READ ${INPUT} text)
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT} by embed.cmake; do not edit.
#include \"norva-loan-tools/src/calcworks.hpp\"

namespace norva::loan_tools {

std::string_view default_rate_file() noexcept {
  static constexpr std::string_view kRateFile = R\"ratefile(${text})ratefile\";
  return kRateFile;
}

}  // namespace norva::loan_tools
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
