# Runs cmake/embed_skills.cmake on small trees and checks what it embeds and what it refuses.
# Usage: cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch dir> -P embed_skills_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/skills_paths.cmake)

set(failures "")

# The path rules: a plain relative path below the root, nothing else.
function(expect_path rel want)
  tolvane_skill_path_problem("${rel}" problem)
  if(want STREQUAL "")
    if(NOT problem STREQUAL "")
      set(failures "${failures}\n  path [${rel}]: refused (${problem}), want accepted" PARENT_SCOPE)
    endif()
  elseif(NOT problem MATCHES "${want}")
    set(failures "${failures}\n  path [${rel}]: got [${problem}], want [${want}]" PARENT_SCOPE)
  endif()
endfunction()

expect_path("auth/SKILL.md" "")
expect_path("tolvane-api-call/references/api-call-guide.md" "")
expect_path("" "empty path")
expect_path("/etc/passwd" "absolute")
expect_path("../outside.md" "\"\\.\\.\" segment")
expect_path("auth/../../outside.md" "\"\\.\\.\" segment")
expect_path("auth/.." "\"\\.\\.\" segment")
expect_path("auth//SKILL.md" "empty or")
expect_path("./auth/SKILL.md" "empty or")
expect_path("auth/SKILL.md/" "empty or")
expect_path("auth/b c.md" "character outside")
expect_path("auth/b\"c.md" "character outside")

# A fresh tree for one case: <case>/skills with auth/SKILL.md, and <case>/outside.md beside it.
function(make_tree case)
  set(root ${WORK_DIR}/${case})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/skills/auth/agents)
  file(WRITE ${root}/skills/auth/SKILL.md "---\nname: auth\n---\n")
  file(WRITE ${root}/outside.md "outside the tree\n")
endfunction()

# Runs the embedding on <case>/skills; want_ok is TRUE or FALSE, pattern must match the error
# text of a refusal (or the generated source of a success).
function(expect_embed case want_ok pattern)
  set(root ${WORK_DIR}/${case})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSKILLS_DIR=${root}/skills -DOUTPUT=${root}/out.cpp
            -P ${SOURCE_DIR}/cmake/embed_skills.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  # CMake wraps long messages at blanks.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(want_ok)
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n  ${case}: failed (${rc}): ${err}" PARENT_SCOPE)
      return()
    endif()
    file(READ ${root}/out.cpp text)
    if(NOT text MATCHES "${pattern}")
      set(failures "${failures}\n  ${case}: generated source does not match [${pattern}]" PARENT_SCOPE)
    endif()
  else()
    if(rc EQUAL 0)
      set(failures "${failures}\n  ${case}: embedded, want refused" PARENT_SCOPE)
    elseif(NOT err MATCHES "${pattern}")
      set(failures "${failures}\n  ${case}: error [${err}] does not match [${pattern}]" PARENT_SCOPE)
    elseif(EXISTS ${root}/out.cpp)
      set(failures "${failures}\n  ${case}: refused but wrote ${root}/out.cpp" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Dot entries are skipped whole, links among them included (an editor's lock link, say).
make_tree(dot_entries)
file(WRITE ${WORK_DIR}/dot_entries/skills/.gitkeep "")
file(MAKE_DIRECTORY ${WORK_DIR}/dot_entries/skills/auth/.cache)
file(WRITE ${WORK_DIR}/dot_entries/skills/auth/.cache/note.md "x")
file(CREATE_LINK ${WORK_DIR}/dot_entries/outside.md "${WORK_DIR}/dot_entries/skills/.#SKILL.md" SYMBOLIC)
file(CREATE_LINK / ${WORK_DIR}/dot_entries/skills/auth/.cache/root SYMBOLIC)
expect_embed(dot_entries TRUE
  "= {\n    {\"auth/SKILL\\.md\", kFile0, 19},\n    {nullptr, nullptr, 0},\n")

make_tree(file_link)
file(CREATE_LINK ${WORK_DIR}/file_link/outside.md ${WORK_DIR}/file_link/skills/auth/agents/openai.yaml SYMBOLIC)
expect_embed(file_link FALSE "auth/agents/openai\\.yaml: is a symbolic link")

make_tree(relative_link)
file(CREATE_LINK ../../outside.md ${WORK_DIR}/relative_link/skills/auth/extra.md SYMBOLIC)
expect_embed(relative_link FALSE "auth/extra\\.md: is a symbolic link")

make_tree(directory_link)
file(MAKE_DIRECTORY ${WORK_DIR}/directory_link/elsewhere)
file(CREATE_LINK ${WORK_DIR}/directory_link/elsewhere ${WORK_DIR}/directory_link/skills/auth/references SYMBOLIC)
expect_embed(directory_link FALSE "auth/references: is a symbolic link")

make_tree(dangling_link)
file(CREATE_LINK ${WORK_DIR}/dangling_link/missing.md ${WORK_DIR}/dangling_link/skills/auth/gone.md SYMBOLIC)
expect_embed(dangling_link FALSE "auth/gone\\.md: is a symbolic link")

# Reading a FIFO would wait for a writer forever; it must be refused before anything is read.
make_tree(fifo)
execute_process(COMMAND mkfifo ${WORK_DIR}/fifo/skills/auth/pipe.md RESULT_VARIABLE mkfifo_rc)
if(NOT mkfifo_rc EQUAL 0)
  string(APPEND failures "\n  fifo: mkfifo failed (${mkfifo_rc})")
else()
  expect_embed(fifo FALSE "auth/pipe\\.md: is neither a plain file nor a directory")
endif()

make_tree(odd_name)
file(WRITE "${WORK_DIR}/odd_name/skills/auth/a;b c.md" "x")
expect_embed(odd_name FALSE "auth/a;b c\\.md: has a name with a character outside")

make_tree(root_link)
file(RENAME ${WORK_DIR}/root_link/skills ${WORK_DIR}/root_link/real)
file(CREATE_LINK ${WORK_DIR}/root_link/real ${WORK_DIR}/root_link/skills SYMBOLIC)
expect_embed(root_link FALSE "must be a directory, not a link or a file")

if(failures)
  message(FATAL_ERROR "embed_skills.cmake:${failures}")
endif()
