# Tests of the navigation policy, the tray and the window events.
# Included by tests/app/CMakeLists.txt.
set(_h7_root ${PROJECT_SOURCE_DIR})

add_executable(navigation_test
  ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp
  ${_h7_root}/src/app/navigation.cpp)
target_link_libraries(navigation_test PRIVATE nuvra_common PkgConfig::GIO GTest::gtest_main)
gtest_discover_tests(navigation_test DISCOVERY_TIMEOUT 120)

# The tray item against a stand-in tray host on a private session bus.
add_executable(tray_status_notifier_test
  ${CMAKE_CURRENT_LIST_DIR}/tray_status_notifier_test.cpp
  ${_h7_root}/src/shell/status_notifier.cpp)
target_include_directories(tray_status_notifier_test PRIVATE ${_h7_root}/src)
target_link_libraries(tray_status_notifier_test PRIVATE PkgConfig::GIO PkgConfig::DBUSMENU GTest::gtest)
gtest_discover_tests(tray_status_notifier_test DISCOVERY_TIMEOUT 120)

add_executable(tray_close_test
  ${CMAKE_CURRENT_LIST_DIR}/tray_close_test.cpp
  ${_h7_root}/src/app/tray_handlers.cpp)
target_link_libraries(tray_close_test PRIVATE nuvra_shell GTest::gtest_main)
gtest_discover_tests(tray_close_test DISCOVERY_TIMEOUT 120)

# The tray host of the end-to-end tests (tests/e2e/tray*.test.mjs).
add_executable(tray-host-standin ${CMAKE_CURRENT_LIST_DIR}/tray_host_standin.cpp)
target_link_libraries(tray-host-standin PRIVATE PkgConfig::GIO nlohmann_json::nlohmann_json)
set_target_properties(tray-host-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
