# What --spice, --bode and --simulate add to a koru design run.

add_executable(koru_extras_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/design_extras_bench.cpp)
target_compile_definitions(koru_extras_bench PRIVATE KORU_BINARY="$<TARGET_FILE:koru>")
add_dependencies(koru_extras_bench koru)

# cmake --build BUILD --target extras-bench: builds koru and the benchmark and runs it.
add_custom_target(extras-bench
  COMMAND koru_extras_bench
  DEPENDS koru koru_extras_bench
  USES_TERMINAL
  COMMENT "koru design: milliseconds added by --spice, --bode and --simulate")
