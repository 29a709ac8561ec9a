// Record files on the host file system, through the drive C: mapping.
#include "screen/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/drive.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

constexpr int highest_file_number = 255;
constexpr int longest_record = 32767;
constexpr double highest_record_number = 2147483647.0;

struct RecordFile {
    bool open = false;
    int descriptor = -1;
    std::string name;
    int record_length = 0;
};

std::array<RecordFile, highest_file_number + 1> files;

// A fatal error ends the program; no open file survives it.
[[noreturn]] void fail(std::string_view message) {
    close_all_record_files();
    fatal_error(message);
}

RecordFile& open_file(int file_number) {
    if (file_number < 1 || file_number > highest_file_number || !files[file_number].open)
        fail("Bad file name or number");
    return files[file_number];
}

int open_host_file(const std::filesystem::path& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno == ENOENT) {
            // Created empty; O_EXCL so that a file appearing meanwhile is
            // opened as it is rather than touched.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return fd;
            if (errno == EEXIST || errno == EINTR) continue;
            return -1;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR) {
            do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
            return fd;
        }
        return -1;
    }
}

}  // namespace

void open_record_file(std::string_view name, int file_number, int record_length) {
    if (file_number < 1 || file_number > highest_file_number) fail("Bad file name or number");
    if (files[file_number].open) fail("File already open");
    if (record_length < 1 || record_length > longest_record) fail("Bad record length");
    std::optional<std::filesystem::path> path = host_path(name);
    if (!path) fail("Path not found");
    int fd = open_host_file(*path);
    if (fd < 0) fail("Cannot open " + std::string(name));
    files[file_number] = RecordFile{true, fd, std::string(name), record_length};
}

void read_record(int file_number, double record_number, std::span<std::uint8_t> destination) {
    RecordFile& file = open_file(file_number);
    double n = std::nearbyint(record_number);
    if (!(n >= 1) || n > highest_record_number) fail("Bad record number");
    if (destination.size() > static_cast<std::size_t>(file.record_length)) fail("Bad record length");

    off_t offset = (static_cast<off_t>(n) - 1) * file.record_length;
    std::size_t got = 0;
    while (got < destination.size()) {
        ssize_t r = ::pread(file.descriptor, destination.data() + got, destination.size() - got,
                            offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail("Cannot read " + file.name);
        if (r == 0) break;  // end of file
        got += static_cast<std::size_t>(r);
    }
    std::memset(destination.data() + got, 0, destination.size() - got);
}

void read_record(int file_number, double record_number, double& destination) {
    std::array<std::uint8_t, 8> bytes{};
    read_record(file_number, record_number, std::span<std::uint8_t>(bytes));
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[static_cast<std::size_t>(i)];
    std::memcpy(&destination, &bits, sizeof destination);
}

void close_record_file(int file_number) {
    if (file_number < 1 || file_number > highest_file_number || !files[file_number].open) return;
    ::close(files[file_number].descriptor);
    files[file_number] = RecordFile{};
}

void close_all_record_files() {
    for (int n = 1; n <= highest_file_number; ++n) close_record_file(n);
}

long count_records(int file_number) {
    RecordFile& file = open_file(file_number);
    struct stat info {};
    if (::fstat(file.descriptor, &info) != 0) fail("Cannot read " + file.name);
    return static_cast<long>(info.st_size / file.record_length);
}

std::string record_file_name(int file_number) { return open_file(file_number).name; }

bool record_file_open(int file_number) {
    return file_number >= 1 && file_number <= highest_file_number && files[file_number].open;
}

}  // namespace koru
