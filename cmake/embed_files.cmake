# Script mode: turns every file under SRC_DIR into a C++ source OUT holding the table
# qv::detail::embeddedTable of (relative path, bytes), sorted by path.
#   cmake -DSRC_DIR=<folder> -DOUT=<file.cpp> -P embed_files.cmake
# The output is rewritten only when its content changes, so an unchanged tree costs no
# recompilation.
if(NOT SRC_DIR OR NOT OUT)
  message(FATAL_ERROR "embed_files.cmake needs SRC_DIR and OUT")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
list(SORT files)

set(body "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(SIZE "${SRC_DIR}/${rel}" size)
  set(lit "\"\"")
  if(size GREATER 0)
    file(READ "${SRC_DIR}/${rel}" hex HEX)
    # 32 bytes per source line; every byte as a \x escape, so no escape can swallow the
    # character after it.
    string(REGEX REPLACE "(................................................................)" "\\1g" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
    string(REGEX REPLACE "g$" "" hex "${hex}")
    string(REPLACE "g" "\"\n    \"" hex "${hex}")
    set(lit "\"${hex}\"")
  endif()
  string(APPEND body "constexpr char f${i}[] =\n    ${lit};\n")
  string(LENGTH "${rel}" plen)
  string(APPEND table "    {std::string_view(\"${rel}\", ${plen}), std::string_view(f${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()

if(i EQUAL 0)
  # Keep the table a valid array even for an empty tree.
  set(table "    {std::string_view(), std::string_view()},\n")
endif()

set(src "// Generated from the web tree by cmake/embed_files.cmake. Do not edit.
#include <cstddef>
#include <string_view>

#include \"net/web_tree.h\"

namespace qv::detail {
namespace {
${body}}  // namespace

const EmbeddedFile embeddedTable[] = {
${table}};
const std::size_t embeddedTableSize = ${i};

}  // namespace qv::detail
")

file(WRITE "${OUT}.tmp" "${src}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
