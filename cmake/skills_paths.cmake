# Path rules of the built-in skills tree, shared by embed_skills.cmake and its test.

# The names a skills entry may carry: anything else would need escaping in the generated C++
# literal, and ";" or brackets would split or mangle the CMake list the paths travel in.
set(TOLVANE_SKILL_NAME_CHARS "A-Za-z0-9._-")

# tolvane_skill_path_problem(<rel> <out-var>): sets <out-var> to why <rel> cannot name a file of
# the tree (a plain relative path below its root), or to the empty string when it can.
function(tolvane_skill_path_problem rel out)
  set(problem "")
  if(rel STREQUAL "")
    set(problem "is an empty path")
  elseif(IS_ABSOLUTE "${rel}" OR rel MATCHES "^/")
    set(problem "is an absolute path")
  elseif(NOT rel MATCHES "^[/${TOLVANE_SKILL_NAME_CHARS}]+$")
    set(problem "holds a character outside ${TOLVANE_SKILL_NAME_CHARS} and /")
  else()
    string(REPLACE "/" ";" segments "${rel}/")
    list(POP_BACK segments)
    foreach(segment IN LISTS segments)
      if(segment STREQUAL "..")
        set(problem "has a \"..\" segment")
        break()
      elseif(segment STREQUAL "" OR segment STREQUAL ".")
        set(problem "has an empty or \".\" segment")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
