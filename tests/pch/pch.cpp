// Carries the test suite's precompiled headers (tests/CMakeLists.txt).
