# Turns the page's template into a C++ source of its bytes, so that the tool carries it and the
# page stays a readable file of its own. Run as: cmake -DINPUT=... -DOUTPUT=... -P this file.
include(${CMAKE_CURRENT_LIST_DIR}/page_scripts.cmake)
file(READ "${INPUT}" text)
tazmel_check_marker("${INPUT}" text "@MAP_DATA@")
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of a few dozen bytes, so that compilers and editors cope.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by cmake/embed_page.cmake: edit that file instead.\n"
  "#include \"map_page_template.h\"\n\n"
  "namespace tazmel {\n\n"
  "const unsigned char kMapPageTemplate[] = {\n${bytes}\n};\n"
  "const std::size_t kMapPageTemplateSize = sizeof kMapPageTemplate;\n\n"
  "}  // namespace tazmel\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
