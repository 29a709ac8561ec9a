# Pictures of the screens as PNG files, written with libpng.
find_package(PNG REQUIRED)
target_link_libraries(koru_png PUBLIC PNG::PNG)
