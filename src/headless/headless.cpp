#include "headless/headless.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "app/main_loop.hpp"
#include "platform/cp437.hpp"
#include "pictures/picture_table.hpp"

namespace koru {

std::string snapshot_text(const Console& c) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text_columns) * graphics_rows * 3 + graphics_rows);
    if (c.mode == ScreenMode::text) {
        for (int row = 1; row <= text_rows; ++row) {
            for (int col = 1; col <= text_columns; ++col) out += utf8_encode(cp437_to_unicode(c.cell(row, col).ch));
            out += '\n';
        }
    } else {
        for (int row = 0; row < graphics_rows; ++row) {
            for (int col = 0; col < text_columns; ++col) {
                std::uint8_t ch = c.grid_chars[row * text_columns + col];
                out += utf8_encode(cp437_to_unicode(ch == 0 ? std::uint8_t{' '} : ch));
            }
            out += '\n';
        }
    }
    return out;
}

std::string snapshot_attributes(const Console& c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<std::size_t>(text_rows) * (text_columns * 2 + 1));
    for (int row = 1; row <= text_rows; ++row) {
        for (int col = 1; col <= text_columns; ++col) {
            std::uint8_t a = c.cell(row, col).attr;
            out += hex[a >> 4];
            out += hex[a & 15];
        }
        out += '\n';
    }
    return out;
}

HeadlessHost::HeadlessHost(std::vector<Key> keys, std::optional<std::filesystem::path> dump_dir)
    : keys_(keys.begin(), keys.end()), dump_dir_(std::move(dump_dir)) {}

Key HeadlessHost::wait_key(KeyWait why) {
    if (why != KeyWait::line_edit) snapshot();
    if (keys_.empty()) {
        std::cerr << "koru: the key script has no keys left while the program waits for a key\n";
        throw ProgramExit{3, {}};
    }
    Key k = keys_.front();
    keys_.pop_front();
    return k;
}

namespace {

[[noreturn]] void snapshot_failed(const std::filesystem::path& path, int error) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    throw SnapshotError("cannot write the snapshot " + path.string() +
                        (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

// Writes one snapshot file whole, or removes what was written of it: a
// directory of snapshots never holds a partial one.
void write_file(const std::filesystem::path& path, const std::string& content) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) snapshot_failed(path, errno);
}

}  // namespace

void HeadlessHost::snapshot() {
    if (!dump_dir_) return;
    ++taken_;
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", taken_);
    const Console& c = console();
    // The picture needs the pictures module: without it no snapshot is
    // begun.
    const KoruPictureTable* table = picture_table();
    if (table == nullptr)
        throw SnapshotError("cannot write the snapshot " + (*dump_dir_ / (std::string(stem) + ".png")).string() + ": " +
                            picture_table_problem());
    write_file(*dump_dir_ / (std::string(stem) + ".txt"), snapshot_text(c));
    if (c.mode == ScreenMode::text) write_file(*dump_dir_ / (std::string(stem) + ".attr"), snapshot_attributes(c));
    {
        std::filesystem::path png = *dump_dir_ / (std::string(stem) + ".png");
        const int error = table->write_screen_png(&c, png.string().c_str());
        if (error != 0) snapshot_failed(png, error > 0 ? error : 0);
    }
}

int run_headless(std::vector<Key> keys, std::optional<std::filesystem::path> dump_dir) {
    HeadlessHost host(std::move(keys), std::move(dump_dir));
    std::string report;
    int status = 0;
    try {
        status = run_program(host, &report);
        host.snapshot();  // the screen the program ended on
    } catch (const SnapshotError& e) {
        if (!report.empty()) std::cerr << report << (report.ends_with('\n') ? "" : "\n");
        std::cerr << "koru: " << e.what() << '\n';
        reset_console(nullptr);
        return snapshot_failure_status;
    }
    if (!report.empty()) std::cerr << report << (report.ends_with('\n') ? "" : "\n");
    reset_console(nullptr);
    return status;
}

}  // namespace koru
