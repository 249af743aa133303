# What every build of the sources shares, the native one and the browser's: the options
# target that puts the source root on the include path, and one static library per
# source folder (subfolders add their own sources).
#
#     veska_library(app gfx display timing music anim input platform)
add_library(veska_options INTERFACE)
target_include_directories(veska_options INTERFACE ${VESKA_ROOT})

file(WRITE ${CMAKE_BINARY_DIR}/empty.cpp "// placeholder for a library without sources yet\n")

function(veska_library name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX ".*/main\\.cpp$")
  if(NOT _srcs)
    set(_srcs ${CMAKE_BINARY_DIR}/empty.cpp)
  endif()
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC veska_options ${ARGN})
endfunction()
