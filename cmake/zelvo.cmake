# Helpers shared by the folders' CMakeLists.

# zelvo_folder_library(NAME [DEPS ...]): a static library of every .c/.cpp directly in the
# current folder (none yet: an interface library so dependants still link).
function(zelvo_folder_library name)
  cmake_parse_arguments(Z "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${Z_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${Z_DEPS})
  endif()
endfunction()

# zelvo_folder_tests(NAME [DEPS ...] [LABELS ...]): one GoogleTest program of every .cpp in the
# current test folder, each test registered with CTest with a time limit, so a hang fails the test
# instead of stalling the run: 300 s (the slowest takes about 10 s), 1800 s for those labelled
# `big` (about 30 s, writing gigabytes).
function(zelvo_folder_tests name)
  cmake_parse_arguments(Z "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE ZELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             ZELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(limit 300)
  if("big" IN_LIST Z_LABELS)
    set(limit 1800)
  endif()
  set(props TIMEOUT ${limit})
  if(Z_LABELS)
    list(APPEND props LABELS "${Z_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
