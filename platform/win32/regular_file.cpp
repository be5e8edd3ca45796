/*
 * Reads a whole regular file into memory, or says why not. ReadRegularFile opens first and then
 * checks type and size on the open descriptor, so the file checked is the file read even if the
 * path is replaced meanwhile. Refused builds each failure result, without bytes.
 */
#include "platform/win32/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

FileContents Refused(const std::filesystem::path& path, FileProblem problem, const std::string& reason) {
    FileContents contents;
    contents.problem = problem;
    contents.reason = reason;
    contents.message = path.string() + ": " + reason;
    return contents;
}

}  // namespace

FileContents ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes) {
    // Non-blocking, so that opening a FIFO with no writer returns at once; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return Refused(path, FileProblem::CannotOpen, std::strerror(errno));
    }
    // Closes the descriptor on every return below. The reason text is built from errno before this
    // close can change it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Refused(path, FileProblem::Unreadable, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Refused(path, FileProblem::NotRegular, std::string("is ") + KindOf(st.st_mode));
    // Checked before the buffer is sized, so `maxBytes` also bounds the allocation.
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return Refused(path, FileProblem::TooLarge,
                       "is " + std::to_string(st.st_size) + " bytes long, more than " + std::to_string(maxBytes));

    FileContents contents;
    contents.bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // A read may return less than asked, so it repeats from `done`. Bytes appended after fstat are
    // not read.
    while (done < contents.bytes.size()) {
        const ssize_t got = ::read(fd, contents.bytes.data() + done, contents.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Refused(path, FileProblem::Unreadable, std::strerror(errno));
        if (got == 0) break;  // shrank meanwhile: what is there is the file
        done += static_cast<size_t>(got);
    }
    contents.bytes.resize(done);
    return contents;
}

}  // namespace win32
