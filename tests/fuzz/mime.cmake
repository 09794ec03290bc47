# libFuzzer programs for the MIME code and the sign-in's redirect reading (QV_FUZZ, clang only):
# fuzz_<name> from tests/fuzz/Fuzz<Name>.cpp. scripts/fuzz.sh builds and runs them (property lists
# are fuzzed by fuzz_plist).
foreach(name HeaderLines Splitter Separator QuotedPrintable RedirectQuery)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/Fuzz${name}.cpp)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE qv_service qv_store qv_log qv_text)
  add_dependencies(qv_fuzz fuzz_${name})
endforeach()
