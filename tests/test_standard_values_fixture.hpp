// Fixtures for the record-file and standard-value tests: a drive C: in a
// temporary directory with a QUARNEL folder, table files written into it, and
// a way to run code that must end the program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/drive.hpp"
#include "screen/console.hpp"
#include "screen/record_file.hpp"
#include "support/scripted_host.hpp"

namespace koru::testing {

// Drive C: mapped to a fresh temporary directory for the length of a test;
// the previous mapping comes back afterwards and no file stays open.
class TemporaryDriveC {
public:
    explicit TemporaryDriveC(bool with_data_folder = true) : previous_(drive_c()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "koru-drive-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        if (with_data_folder) std::filesystem::create_directory(root_ / "QUARNEL");
        set_drive_c(root_);
    }
    ~TemporaryDriveC() {
        close_all_record_files();
        set_drive_c(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TemporaryDriveC(const TemporaryDriveC&) = delete;
    TemporaryDriveC& operator=(const TemporaryDriveC&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path folder() const { return root_ / "QUARNEL"; }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of little-endian doubles in records of `record_length` bytes; the
// bytes after the value are `filler`.
inline std::vector<std::uint8_t> table_bytes(const std::vector<double>& values, std::size_t record_length = 8,
                                             std::uint8_t filler = 0) {
    std::vector<std::uint8_t> bytes;
    for (double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        for (std::size_t i = 8; i < record_length; ++i) bytes.push_back(static_cast<std::uint8_t>(filler + i));
    }
    return bytes;
}

// Runs `body`, which must end the program; returns how it ended and, in
// `screen`, the console it ended on.  A key is queued for the fatal error
// report's "Hit any key" wait.
inline ProgramExit expect_program_end(const std::function<void()>& body, Console* screen = nullptr) {
    ScriptedHost host;
    ConsoleFixtureGuard guard(host);
    host.type("\n");
    try {
        body();
    } catch (const ProgramExit& exit) {
        if (screen != nullptr) *screen = console();
        return exit;
    }
    ADD_FAILURE() << "the program did not end";
    return ProgramExit{-1, ""};
}

}  // namespace koru::testing
