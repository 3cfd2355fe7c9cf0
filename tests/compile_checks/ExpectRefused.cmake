# Compiles SOURCE once per refused case and fails unless each is refused by
# Immortal's one-object check.
foreach(case HOLD_REFERENCE HOLD_ARRAY)
  execute_process(COMMAND ${COMPILER} ${FLAGS} -D${case} ${SOURCE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "${case}: compiled")
  endif()
  if(NOT err MATCHES "Immortal holds one object")
    message(FATAL_ERROR "${case}: refused for another reason:\n${err}")
  endif()
endforeach()
