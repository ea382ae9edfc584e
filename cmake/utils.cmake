# Build helpers shared by every CMakeLists.txt of the tree.

# Sets TORVANE_VERSION (and _MAJOR, _MINOR, _PATCH) in the caller's scope from the
# macros in include/torvane.h, so the header and project() cannot drift apart.
function(torvane_extract_version)
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include/torvane.h" header)
  foreach(part MAJOR MINOR PATCH)
    if(NOT header MATCHES "#define TORVANE_VERSION_${part} ([0-9]+)")
      message(FATAL_ERROR "include/torvane.h: no TORVANE_VERSION_${part}")
    endif()
    set(TORVANE_VERSION_${part} ${CMAKE_MATCH_1} PARENT_SCOPE)
    list(APPEND version ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN version "." version)
  set(TORVANE_VERSION ${version} PARENT_SCOPE)
  message(STATUS "torvane version ${version}")
endfunction()

# The warnings every target of the tree is built with; errors with TORVANE_WERROR.
function(torvane_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# torvane_enable_warnings for each target built in `dir` and the folders below it:
# for the folders (bench/, fuzz/) that do not call it target by target.
function(torvane_enable_warnings_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      torvane_enable_warnings(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    torvane_enable_warnings_in(${subdir})
  endforeach()
endfunction()
