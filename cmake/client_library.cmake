# A client library under libs/<name>: its sources are compiled into quorel_core, which it stands
# on (wire, net, util, runtime, telemetry) and which calls it: one library, so the shared build of
# the tests has no cycle between two. Its sources are batched in unity groups of their own, it is
# included as "libs/<name>/..." from the top of the tree, and its headers compile on their own
# in the header check of src/ (src/CMakeLists.txt finds them there).
function(quorel_client_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  target_sources(quorel_core PRIVATE ${sources})
  quorel_unity_groups(quorel_core libs_${name} ${sources})
  target_include_directories(quorel_core PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
