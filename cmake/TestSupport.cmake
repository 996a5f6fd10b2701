# Support code that the tests, the benchmarks and the fuzzers share, compiled once. It is defined
# whenever any of the three is built, so a configuration that builds benchmarks or fuzzers
# without the tests (presets host32, host-fuzz) still has it: a DDS file writer and the reference
# block decoder, platform-free; on win32 a real Direct3D 9 device on the test display.
set(_rs_texture_tests ${PROJECT_SOURCE_DIR}/tests/texture)
add_library(texture_test_files STATIC ${_rs_texture_tests}/dds_writer.cpp
                                      ${_rs_texture_tests}/dxt_reference.cpp)
target_link_libraries(texture_test_files PUBLIC ravelstone_texture)
if(RS_WIN32)
  add_library(texture_real_device STATIC ${_rs_texture_tests}/real_device.cpp)
  target_link_libraries(texture_real_device PUBLIC texture_test_files d3d9 user32 gdi32)
endif()
