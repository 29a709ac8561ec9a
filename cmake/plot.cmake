# The Bode plot's PNG files, written with libpng.
find_package(PNG REQUIRED)
target_link_libraries(koru_plot PUBLIC PNG::PNG)
