# Script mode: cmake -DENTRY_LIST=<file with one entry path a line> -DOUTPUT=<.cpp> -P this.
# Writes a C++ source with one byte array per entry and the table pdv::detail::kEmbeddedEntries.
if(NOT ENTRY_LIST OR NOT OUTPUT)
  message(FATAL_ERROR "EmbedEntries.cmake needs ENTRY_LIST and OUTPUT")
endif()

file(STRINGS ${ENTRY_LIST} entries)
set(arrays "")
set(table "")
set(count 0)
set(max_position -1)
foreach(path IN LISTS entries)
  if(path STREQUAL "")
    continue()
  endif()
  get_filename_component(name ${path} NAME)
  if(NOT name MATCHES "^([0-9][0-9][0-9][0-9])\\.sql$")
    message(FATAL_ERROR "catalogue entry file ${path}: the name must be a 4-digit position + .sql")
  endif()
  set(digits ${CMAKE_MATCH_1})
  # Leading zeros would read as octal in C++.
  math(EXPR position "1${digits} - 10000")
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 24 bytes to keep the source readable.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char kEntry${digits}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND table "    {${position}, kEntry${digits}, ${size}},\n")
  math(EXPR count "${count} + 1")
  if(position GREATER max_position)
    set(max_position ${position})
  endif()
endforeach()

if(count EQUAL 0)
  set(table "    {-1, nullptr, 0},\n")
endif()

set(content "// Generated from schema/catalogue/entries by EmbedEntries.cmake. Do not edit.
#include \"schema/Catalogue.h\"

namespace pdv::detail {

static_assert(${max_position} < kCatalogueSize, \"an entry file lies beyond the catalogue\");

namespace {

${arrays}}  // namespace

const EmbeddedEntry kEmbeddedEntries[] = {
${table}};
const std::size_t kEmbeddedEntryCount = ${count};

}  // namespace pdv::detail
")

# Leave the file alone when nothing changed, so dependants are not rebuilt.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
