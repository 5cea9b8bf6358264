// The one source of tavrix_test_pch, the target that owns the tests'
// precompiled header (tests/CMakeLists.txt); it defines nothing.
