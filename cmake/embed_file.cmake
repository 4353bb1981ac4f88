# Run as a script: writes a C++ source whose function FUNCTION (qualified,
# returning std::string_view) gives the bytes of INPUT.
#   cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=ns::name -DHEADER=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

std::string_view ${FUNCTION}() {
  static constexpr char bytes[] = {
    ${bytes}'\\0'};
  return {bytes, ${size}};
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
