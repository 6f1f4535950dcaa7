# quorel_unity_groups(TARGET_DIR PREFIX SOURCES...): puts sorted SOURCES into unity groups named
# PREFIX_0, PREFIX_1, … of at most CMAKE_UNITY_BUILD_BATCH_SIZE sources, the groups as equal as the
# count allows (17 sources make groups of 9 and 8, not 16 and 1: a group of one source would pay
# again for every template the folder's sources instantiate alike). QUOREL_UNITY_BATCH_SIZE_<PREFIX>,
# when set, takes the place of CMAKE_UNITY_BUILD_BATCH_SIZE for that prefix.
function(quorel_unity_groups target prefix)
  set(sources ${ARGN})
  list(SORT sources)
  list(LENGTH sources n)
  if(n EQUAL 0)
    return()
  endif()
  set(batch ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  if(DEFINED QUOREL_UNITY_BATCH_SIZE_${prefix})
    set(batch ${QUOREL_UNITY_BATCH_SIZE_${prefix}})
  endif()
  math(EXPR groups "(${n} + ${batch} - 1) / ${batch}")
  set(i 0)
  foreach(src IN LISTS sources)
    math(EXPR group "${i} * ${groups} / ${n}")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${prefix}_${group}")
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()
