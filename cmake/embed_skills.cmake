# Writes OUTPUT: a C++ source holding every file below SKILLS_DIR as bytes, by relative path.
#
# Entries whose name begins with a dot are skipped whole and never read. Every other entry must be
# a plain file or a directory with a plain name, else the build stops: a symbolic link would pull
# bytes from outside the tree into the binary, and reading a FIFO or a device would hang the build.
cmake_minimum_required(VERSION 3.25)  # also: globbing never follows a link
include(${CMAKE_CURRENT_LIST_DIR}/skills_paths.cmake)

if(NOT DEFINED SKILLS_DIR OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "embed skills: pass -DSKILLS_DIR=<dir> -DOUTPUT=<file>")
endif()
if(IS_SYMLINK "${SKILLS_DIR}" OR NOT IS_DIRECTORY "${SKILLS_DIR}")
  message(FATAL_ERROR "embed skills: ${SKILLS_DIR} must be a directory, not a link or a file")
endif()

# CMake cannot tell a FIFO from a plain file without opening it, so find(1) reports the entries
# that are neither files nor directories, and the names outside the plain set.
find_program(TOLVANE_FIND_PROGRAM find)
if(NOT TOLVANE_FIND_PROGRAM)
  message(FATAL_ERROR "embed skills: find(1) is needed to check the entries of ${SKILLS_DIR}")
endif()

# Runs find over the tree, dot entries pruned, with the test expression in ARGN; sets <out-var>
# to the list of entries it printed, as paths relative to SKILLS_DIR.
function(find_skill_entries out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${TOLVANE_FIND_PROGRAM} ${SKILLS_DIR} -mindepth 1 -name ".*" -prune -o ${ARGN} -print
    OUTPUT_VARIABLE found
    ERROR_VARIABLE find_error
    RESULT_VARIABLE find_result)
  if(NOT find_result EQUAL 0)
    message(FATAL_ERROR "embed skills: listing ${SKILLS_DIR} failed: ${find_error}")
  endif()
  string(REPLACE "${SKILLS_DIR}/" "" found "${found}")
  string(STRIP "${found}" found)
  string(REPLACE ";" "\\;" found "${found}")
  string(REPLACE "\n" ";" found "${found}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(problems "")
find_skill_entries(odd_types ! -type f ! -type d)
foreach(rel IN LISTS odd_types)
  if(IS_SYMLINK "${SKILLS_DIR}/${rel}")
    string(APPEND problems "\n  ${rel}: is a symbolic link")
  else()
    string(APPEND problems "\n  ${rel}: is neither a plain file nor a directory")
  endif()
endforeach()
find_skill_entries(odd_names -name "*[!${TOLVANE_SKILL_NAME_CHARS}]*")
foreach(rel IN LISTS odd_names)
  string(APPEND problems "\n  ${rel}: has a name with a character outside ${TOLVANE_SKILL_NAME_CHARS}")
endforeach()
if(problems)
  message(FATAL_ERROR "embed skills: ${SKILLS_DIR} holds entries that cannot be embedded:${problems}")
endif()

file(GLOB_RECURSE files RELATIVE ${SKILLS_DIR} ${SKILLS_DIR}/*)
list(FILTER files EXCLUDE REGEX "(^|/)\\.")
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(rel ${files})
  # The listing above comes from the same tree, so these hold unless it changed in between.
  tolvane_skill_path_problem("${rel}" problem)
  if(NOT problem AND (IS_SYMLINK "${SKILLS_DIR}/${rel}" OR IS_DIRECTORY "${SKILLS_DIR}/${rel}"
                      OR NOT EXISTS "${SKILLS_DIR}/${rel}"))
    set(problem "is not a plain file")
  endif()
  if(problem)
    message(FATAL_ERROR "embed skills: ${SKILLS_DIR}/${rel} ${problem}")
  endif()
  file(READ ${SKILLS_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char kFile${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${rel}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from skills/; do not edit.\n#include \"cli/embedded_skills.h\"\n\nnamespace tolvane::cli {\n${body}\nconst EmbeddedFile kEmbeddedSkills[] = {\n${table}    {nullptr, nullptr, 0},\n};\nconst std::size_t kEmbeddedSkillsCount = ${index};\n\n}  // namespace tolvane::cli\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
