// The translation unit that builds the test programs' shared precompiled
// header (cmake/tsq.cmake, tsq_test_build_settings); it holds no code.
