# The design-pass benchmark: what one whole design pass costs in a headless run.

add_executable(koru_design_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/design_pass_bench.cpp)
target_compile_definitions(koru_design_bench PRIVATE KORU_BINARY="$<TARGET_FILE:koru>")
add_dependencies(koru_design_bench koru)

# Extra arguments for the run, e.g. -DKORU_DESIGN_BENCH_ARGS="--passes;400;--callgrind".
set(KORU_DESIGN_BENCH_ARGS "" CACHE STRING "Arguments of koru_design_bench when run by the design-bench target")

# cmake --build BUILD --target design-bench: builds koru and the benchmark and runs it.
add_custom_target(design-bench
  COMMAND koru_design_bench ${KORU_DESIGN_BENCH_ARGS}
  DEPENDS koru koru_design_bench
  USES_TERMINAL
  COMMENT "Headless design passes: milliseconds per pass")
