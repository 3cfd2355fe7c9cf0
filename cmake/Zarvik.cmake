# Shared build settings of every Zarvik target.

set(ZARVIK_WARNINGS -Wall -Wextra -Werror)

if(ZARVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZARVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZARVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZARVIK_SANITIZE value '${ZARVIK_SANITIZE}'")
endif()

# Log lines carry source paths relative to the source tree. Under ccache with the
# source tree as base directory (root CMakeLists.txt) the compiler sees those paths
# relative to the build directory, and the absolute form would only spoil the cache
# key of clones in other folders; without it, it sees them absolute.
if(ZARVIK_CCACHE_BASEDIR)
  file(RELATIVE_PATH zarvik_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "([^/])$" "\\1/" zarvik_source_from_build "${zarvik_source_from_build}")
  add_compile_options(-fmacro-prefix-map=${zarvik_source_from_build}=)
else()
  add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()

# zarvik_library(<name> [SOURCE_DIRS dir...] [DEPS target...] [PUBLIC_DEPS target...])
# A static, position-independent library built from every .cpp below the
# given source directories (default: src), with public headers in include/.
# Everything is later linked whole into libZarvik.so with hidden visibility.
function(zarvik_library name)
  cmake_parse_arguments(ZL "" "" "SOURCE_DIRS;DEPS;PUBLIC_DEPS;INCLUDE_DIRS" ${ARGN})
  if(NOT ZL_SOURCE_DIRS)
    set(ZL_SOURCE_DIRS src)
  endif()
  set(srcs)
  foreach(d ${ZL_SOURCE_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ZARVIK_WARNINGS}>)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  foreach(inc ${ZL_INCLUDE_DIRS})
    target_include_directories(${name} PUBLIC ${inc})
  endforeach()
  target_link_libraries(${name} PUBLIC ${ZL_PUBLIC_DEPS} PRIVATE ${ZL_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZARVIK_LIBRARIES ${name})
endfunction()
