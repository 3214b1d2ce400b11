# Helpers that give every tarnex target the same shape.

# tarnex_sources(VAR DIR): every .cpp below DIR (relative to the source root).
function(tarnex_sources var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  list(SORT found)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# Warnings for our own code only; third-party code keeps its own settings.
function(tarnex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tarnex_library(NAME SOURCES ... INCLUDE dir... PRIVATE_INCLUDE dir...
#                LINK lib... OPTIONS flag...)
# A static library; while it has no sources yet it is an INTERFACE library
# carrying the same include directories and links, so dependants still build.
function(tarnex_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;INCLUDE;PRIVATE_INCLUDE;LINK;OPTIONS")
  list(TRANSFORM arg_INCLUDE PREPEND "${PROJECT_SOURCE_DIR}/")
  list(TRANSFORM arg_PRIVATE_INCLUDE PREPEND "${PROJECT_SOURCE_DIR}/")
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${arg_INCLUDE} PRIVATE ${arg_PRIVATE_INCLUDE})
    target_link_libraries(${name} PUBLIC ${arg_LINK})
    target_compile_options(${name} PRIVATE ${arg_OPTIONS})
    tarnex_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${arg_INCLUDE})
    target_link_libraries(${name} INTERFACE ${arg_LINK})
  endif()
endfunction()
