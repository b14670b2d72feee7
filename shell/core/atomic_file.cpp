/*
 * Replaces a file by way of a temporary one and reads regular files whole. The order of steps in
 * write_file_atomic matters: mode and contents are set and flushed through the temporary's
 * descriptor before rename makes them visible under the target's name.
 */
#include "shell/core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

std::string sys_error(int code) { return std::strerror(code); }

bool write_all(int fd, std::string_view data, int& error) {
    // write may take only part of the data, so the loop drops what was taken and goes on.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view data, mode_t mode) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // In the target's directory, as rename cannot cross file systems. For "a/b.json" this is
    // "a/.b.json.tmp-XXXXXX", and mkostemp fills in the X's in place.
    std::string temp = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();

    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Error{sys_error(errno)};

    // Takes the code by value, since close and unlink may change errno.
    const auto fail = [&](int code) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return Error{sys_error(code)};
    };
    int error = 0;
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (!write_all(fd, data, error)) return fail(error);
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    // Keeps fail from closing the number again, when another thread may already have been given
    // it.
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // Make the rename itself durable. The file is already in place, so a failure
    // here is not reported.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<std::string> read_file_text(const fs::path& path) {
    // Non-blocking open and a regular-file check: a FIFO in the place of a file must
    // not stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // Text read before the error is dropped, so a caller never gets part of a file.
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An empty file gives an empty string, not nullopt.
    return out;
}

}  // namespace tavrin
