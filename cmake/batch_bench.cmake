# The batch benchmark: one koru design as a whole process against koru --version.

add_executable(koru_batch_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/batch_bench.cpp)
target_compile_definitions(koru_batch_bench PRIVATE KORU_BINARY="$<TARGET_FILE:koru>")
add_dependencies(koru_batch_bench koru)

# cmake --build BUILD --target batch-bench: builds koru and the benchmark and runs it.
add_custom_target(batch-bench
  COMMAND koru_batch_bench
  DEPENDS koru koru_batch_bench
  USES_TERMINAL
  COMMENT "koru design as a whole process: milliseconds against koru --version")
