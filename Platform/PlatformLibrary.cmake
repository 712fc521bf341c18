# A stand-in library from every *.cpp of the calling folder, position-independent so that
# run-time loaded libraries can link it, with its tests from the folder's tests/.
function(calvane_platform_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
  calvane_target_warnings(${target})
  calvane_add_tests(${target}Tests ${CMAKE_CURRENT_SOURCE_DIR}/tests ${target})
endfunction()
