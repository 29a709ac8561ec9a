#include "pictures/picture_table.hpp"

namespace koru {

void append_to_string(void* sink, const void* data, std::size_t size) {
    static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
}

}  // namespace koru
