// Compiles the test binaries' shared precompiled headers (see tests/CMakeLists.txt).
