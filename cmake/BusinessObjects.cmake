# Business-object families generated from their descriptions at build time.
#
# zarvik_generate_families(<target> <description.json>...)
#   Runs servicesframework/tools/bogen/bogen.py over the descriptions; the
#   generated headers (<headerDir>/<Class>.h) land in
#   ${CMAKE_CURRENT_BINARY_DIR}/generated/include, which becomes a public
#   include directory of <target>, and the generated sources are compiled into
#   <target>. The outputs are listed at configure time; editing a description
#   re-runs the configure step and the generator. Families whose description
#   asks for a reflector ("reflector": true) also get their generated
#   reflector and the description's Register<Stem>Reflectors() function
#   (<headerDir>/<Stem>Reflectors.h); <target> then links
#   zarvik_servicesframework, whose reflection classes they use.

find_package(Python3 COMPONENTS Interpreter REQUIRED)
# find_package results are directory-scoped; the function runs in other directories.
set(ZARVIK_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python 3 interpreter of the build generators")

function(zarvik_generate_families target)
  set(descriptions)
  foreach(d ${ARGN})
    get_filename_component(abs ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND descriptions ${abs})
  endforeach()
  if(NOT descriptions)
    message(FATAL_ERROR "zarvik_generate_families(${target}): no descriptions")
  endif()
  set(generator ${PROJECT_SOURCE_DIR}/servicesframework/tools/bogen/bogen.py)
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(args --out-include ${gen_dir}/include --out-src ${gen_dir}/src)

  execute_process(
    COMMAND ${ZARVIK_PYTHON} ${generator} --list-outputs ${args} ${descriptions}
    OUTPUT_VARIABLE outputs
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "bogen failed on ${descriptions}:\n${errors}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${descriptions} ${generator})

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${ZARVIK_PYTHON} ${generator} ${args} ${descriptions}
    DEPENDS ${generator} ${descriptions}
    COMMENT "Generating business-object families for ${target}"
    VERBATIM)

  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PUBLIC ${gen_dir}/include)
  if(outputs MATCHES "Reflectors\\.gen\\.cpp" AND NOT target STREQUAL "zarvik_servicesframework")
    target_link_libraries(${target} PUBLIC zarvik_servicesframework)
  endif()
endfunction()
