/*
 * Gives Win32 serial port calls over Linux terminal devices. A scan of the device folders numbers
 * the ports that answer, and COM names resolve through that numbering. OpenSerialPort turns a
 * number into a kernel object handle whose body holds a non-blocking descriptor, the time-outs and
 * the DCB fields termios can't store. The other port calls take a PortRef on that body first.
 * GetCommState and SetCommState translate between DCB and termios, while ReadFile and WriteFile do
 * their own waiting with poll under the stored time-outs.
 */
#include "platform/win32/serial.h"

#include "platform/nt/object.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace win32 {

namespace {

namespace fs = std::filesystem;

// The kernel object behind a port handle; the last reference closes the descriptor.
struct SerialPortBody {
    int fd;
    COMMTIMEOUTS timeouts;
    DWORD fOutxDsrFlow, fDsrSensitivity, fNull;  // kept for GetCommState, no termios meaning
    // The modes last asked for. From termios GetCommState can learn only whether hardware flow
    // control is on, so the rest of its answer comes from here.
    DWORD fDtrControl, fRtsControl;
};

void DeletePort(void* body) { close(static_cast<SerialPortBody*>(body)->fd); }
const nt::OBJECT_TYPE kSerialPortType{"SerialPort", nullptr, DeletePort};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// EBUSY comes from opening a line held in exclusive mode and EWOULDBLOCK from a lock already
// taken. Both become access denied, which is what Windows reports for a port that is already open.
DWORD ErrorOf(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
    }
}

// The referenced body of a port handle (the caller drops the reference), or null with the
// last error set.
SerialPortBody* ReferencePort(HANDLE handle) {
    void* object = nullptr;
    // The type is passed along so that a handle to another kind of object is not taken for a port
    // body.
    nt::NTSTATUS status = nt::ObReferenceObjectByHandle(handle, 0, &kSerialPortType, nt::UserMode, &object, nullptr);
    if (!nt::NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return nullptr;
    }
    return static_cast<SerialPortBody*>(object);
}

// Holds one reference to a port's body for the length of a call.
class PortRef {
public:
    // While the reference is held the descriptor stays open, even if another thread closes the
    // handle in the middle of the call. Copying is deleted because a second destructor would drop
    // a reference that was never taken.
    explicit PortRef(HANDLE handle) : m_body(ReferencePort(handle)) {}
    ~PortRef() {
        if (m_body) nt::ObDereferenceObject(m_body);
    }
    PortRef(const PortRef&) = delete;
    PortRef& operator=(const PortRef&) = delete;
    SerialPortBody* operator->() const { return m_body; }
    explicit operator bool() const { return m_body != nullptr; }

private:
    SerialPortBody* m_body;
};

bool AnswersTermios(const fs::path& path) {
    // Non-blocking, so that the open does not wait for a carrier; O_NOCTTY keeps the port from
    // becoming the process's controlling terminal. A device node without a working port behind it
    // fails here or at tcgetattr.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios settings{};
    bool answers = tcgetattr(fd, &settings) == 0;
    close(fd);
    return answers;
}

// Name order with the digits at the end compared as a number: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
    // "ttyS10" splits into "ttyS" and 10. A name without digits at the end gets -1 and sorts
    // before its numbered siblings; in a name of digits only, npos + 1 wraps to 0 and the text
    // part is empty. At most nine digits are converted, so stol can't overflow.
    auto split = [](const std::string& name) {
        size_t digits = name.find_last_not_of("0123456789") + 1;
        std::string tail = name.substr(digits);
        return std::make_pair(name.substr(0, digits), tail.empty() ? -1L : std::stol(tail.substr(0, 9)));
    };
    return split(a) < split(b);
}

std::vector<fs::path> Matching(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a missing folder yields no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // An empty prefix takes every entry. Otherwise one or more digits, and nothing else, must
        // follow: "ttyS" takes ttyS0, but neither ttyS nor ttySAC0.
        if (prefix.empty() || (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
                               name.find_first_not_of("0123456789", prefix.size()) == std::string::npos))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(folder / name);
    return paths;
}

struct BaudRate {
    DWORD rate;
    speed_t speed;
};
// Used in both directions: TermiosOf refuses a rate that is not listed, and GetCommState leaves
// BaudRate 0 for a speed that is not.
constexpr BaudRate kBaudRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, -1 for none.
int PollTimeout(const SteadyClock::time_point* deadline) {
    if (deadline == nullptr) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    // A deadline already passed gives 0, never a negative number, which poll would take as no
    // limit. The upper bound, about 12 days, keeps the value within int; the callers loop, so a
    // poll that ends early only leads to another round.
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

namespace {

struct StateFolderSource {
    std::mutex mutex;
    std::function<fs::path()> source;
};

// A function-local static is built on first use, so the source can be set even while other static
// objects are still being initialised.
StateFolderSource& Source() {
    static StateFolderSource s;
    return s;
}

}  // namespace

void SetStateFolderSource(std::function<fs::path()> source) {
    StateFolderSource& s = Source();
    std::lock_guard lock(s.mutex);
    s.source = std::move(source);
}

fs::path StateFolder() {
    StateFolderSource& s = Source();
    std::lock_guard lock(s.mutex);
    // The source runs with the mutex held, so it must not call StateFolder or SetStateFolderSource
    // itself: the mutex is not recursive.
    return s.source ? s.source() : fs::path{};
}

fs::path BenchPortsFolder() {
    const fs::path state = StateFolder();
    // An empty state folder stays empty, which makes the port scan skip the bench folder.
    // Appending to it would give the relative path "ports".
    return state.empty() ? state : state / "ports";
}

std::vector<SerialPortEntry> ListSerialPorts(const fs::path& devFolder, const fs::path& benchFolder) {
    std::vector<fs::path> candidates;
    // This order decides the numbering: built-in ports, then USB adapters, then ACM devices, then
    // the bench folder, each group in natural order.
    for (const char* kind : {"ttyS", "ttyUSB", "ttyACM"}) {
        auto found = Matching(devFolder, kind);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    if (!benchFolder.empty()) {
        auto found = Matching(benchFolder, "");
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    std::vector<SerialPortEntry> ports;
    // Numbers are given after the test, so they run from 1 without gaps: if only ttyS0, ttyS4 and
    // ttyUSB0 answer, they are 1, 2 and 3.
    for (const auto& path : candidates)
        if (AnswersTermios(path)) ports.push_back({static_cast<int>(ports.size()) + 1, path});
    return ports;
}

std::vector<SerialPortEntry> ListSerialPorts() { return ListSerialPorts("/dev", BenchPortsFolder()); }

fs::path SerialPortPath(int number) {
    // Each lookup scans again and opens every candidate, so a number is valid only for the set of
    // ports answering at that moment.
    auto ports = ListSerialPorts();
    if (number < 1 || static_cast<size_t>(number) > ports.size()) return {};
    return ports[static_cast<size_t>(number) - 1].path;
}

int SerialPortNumber(const fs::path& path) {
    // Paths are compared as written, without following links; 0 means no such port.
    for (const auto& port : ListSerialPorts())
        if (port.path == path) return port.number;
    return 0;
}

DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max) {
    std::wstring text;
    if (deviceName == nullptr) {
        // Each name keeps its own terminator and one more ends the list, so two ports give COM1,
        // null, COM2, null, null.
        for (const auto& port : ListSerialPorts()) text += L"COM" + std::to_wstring(port.number) + L'\0';
    } else {
        int number = SerialPortNameNumber(deviceName);
        fs::path path = number > 0 ? SerialPortPath(number) : fs::path();
        // Only the bare name is a device name here. The prefixed form, which SerialPortNameNumber
        // accepts, is refused.
        if (path.empty() || std::wstring(deviceName).rfind(L"\\\\.\\", 0) == 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        text = path.wstring() + L'\0';
    }
    text += L'\0';
    // Sizes count wide characters, terminators included: "/dev/ttyS0" has 10 and needs room for
    // 12. Nothing is copied when the buffer is too small.
    if (targetPath == nullptr || text.size() > max) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), targetPath);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

int SerialPortNameNumber(const std::wstring& name) {
    std::wstring rest = name.rfind(L"\\\\.\\", 0) == 0 ? name.substr(4) : name;
    // At least one digit and at most nine: 999999999 still fits an int, so the sum below can't
    // overflow.
    if (rest.size() < 4 || rest.size() > 12) return 0;
    for (size_t i = 0; i < 3; ++i)
        if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(rest[i]))) != L"COM"[i]) return 0;
    int number = 0;
    for (size_t i = 3; i < rest.size(); ++i) {
        if (rest[i] < L'0' || rest[i] > L'9') return 0;
        number = number * 10 + (rest[i] - L'0');
    }
    return number;
}

HANDLE OpenSerialPort(int number) {
    fs::path path = SerialPortPath(number);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The descriptor stays non-blocking for its whole life: ReadFile and WriteFile count on
    // getting control back to apply their time-outs.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Not shared: the first open holds the line. The lock keeps out the superuser's opens too,
    // which the exclusive mode lets through.
    if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The error is taken before close, which may overwrite errno.
        SetLastError(ErrorOf(errno));
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    auto* body = static_cast<SerialPortBody*>(nt::ObCreateObject(&kSerialPortType, sizeof(SerialPortBody)));
    body->fd = fd;
    // What GetCommState reports until SetCommState stores other modes.
    body->fDtrControl = DTR_CONTROL_ENABLE;
    body->fRtsControl = RTS_CONTROL_ENABLE;
    HANDLE handle = nullptr;
    nt::ObInsertObject(body, nt::FILE_ALL_ACCESS, &handle);
    // Drops the creator's reference. The handle has its own, so closing the handle lets DeletePort
    // run once no call is using the body.
    nt::ObDereferenceObject(body);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// The queue sizes are ignored; the call only checks that the handle is a port.
BOOL SetupComm(HANDLE port, DWORD, DWORD) {
    PortRef body(port);
    return body ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE port, DCB* dcb) {
    PortRef body(port);
    if (!body) return FALSE;
    if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Read from the device on each call, so the answer shows the settings in force rather than
    // those last asked for.
    termios settings{};
    if (tcgetattr(body->fd, &settings) != 0) return Fail(ErrorOf(errno));
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    speed_t speed = cfgetospeed(&settings);
    for (const auto& baud : kBaudRates)
        if (baud.speed == speed) dcb->BaudRate = baud.rate;
    dcb->fBinary = 1;
    dcb->fParity = (settings.c_iflag & INPCK) != 0;
    // CRTSCTS covers both directions at once. After a SetCommState that asked only for CTS flow,
    // fRtsControl therefore reads back as handshake too.
    dcb->fOutxCtsFlow = (settings.c_cflag & CRTSCTS) != 0;
    dcb->fOutxDsrFlow = body->fOutxDsrFlow;
    dcb->fDtrControl = body->fDtrControl;
    dcb->fDsrSensitivity = body->fDsrSensitivity;
    dcb->fOutX = (settings.c_iflag & IXON) != 0;
    dcb->fInX = (settings.c_iflag & IXOFF) != 0;
    dcb->fNull = body->fNull;
    dcb->fRtsControl = (settings.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : body->fRtsControl;
    switch (settings.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    // CMSPAR turns odd and even into mark and space: with it PARODD means mark, and its absence
    // space.
    if (!(settings.c_cflag & PARENB))
        dcb->Parity = NOPARITY;
    else if (settings.c_cflag & CMSPAR)
        dcb->Parity = (settings.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb->Parity = (settings.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // With 5 data bits the CSTOPB flag stands for one and a half stop bits, so ByteSize must be
    // known by now.
    dcb->StopBits = (settings.c_cflag & CSTOPB) ? (dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    return TRUE;
}

// Checks the whole DCB before touching `settings`, so a refusal leaves them as they were. The
// caller passes the current settings, and flags not handled here or by cfmakeraw keep their
// values.
bool TermiosOf(const DCB& dcb, termios& settings) {
    const BaudRate* baud = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                        [&](const BaudRate& b) { return b.rate == dcb.BaudRate; });
    // One and a half stop bits go with 5 data bits only, two with 6 to 8.
    bool stopBitsFit = dcb.StopBits == ONESTOPBIT || (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5) ||
                       (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize != 5);
    if (baud == std::end(kBaudRates) || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        !stopBitsFit)
        return false;
    // Must come before the changes below: it sets 8 data bits without parity and would undo them.
    cfmakeraw(&settings);
    cfsetispeed(&settings, baud->speed);
    cfsetospeed(&settings, baud->speed);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The index is within the table because ByteSize was checked to be 5 to 8: 7 picks kSizes[2],
    // CS7. CLOCAL makes the line usable without a carrier signal, and CREAD turns the receiver on.
    settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) |
                       kSizes[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
    case ODDPARITY: settings.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: settings.c_cflag |= PARENB; break;
    case MARKPARITY: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: settings.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb.StopBits != ONESTOPBIT) settings.c_cflag |= CSTOPB;
    // Termios has one switch for both directions, so either request turns on RTS and CTS flow
    // control together.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) settings.c_cflag |= CRTSCTS;
    settings.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    if (dcb.fParity) settings.c_iflag |= INPCK;
    if (dcb.fOutX) settings.c_iflag |= IXON;
    if (dcb.fInX) settings.c_iflag |= IXOFF;
    // Reads wait by poll under the handle's time-outs, never in the line discipline.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return true;
}

BOOL SetCommState(HANDLE port, const DCB* dcb) {
    PortRef body(port);
    if (!body) return FALSE;
    if (dcb == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    termios settings{};
    if (tcgetattr(body->fd, &settings) != 0) return Fail(ErrorOf(errno));
    if (!TermiosOf(*dcb, settings)) return Fail(ERROR_INVALID_PARAMETER);
    if (tcsetattr(body->fd, TCSANOW, &settings) != 0) return Fail(ErrorOf(errno));
    // Stored only once the device took the settings, so a refused call leaves what GetCommState
    // reports unchanged.
    body->fOutxDsrFlow = dcb->fOutxDsrFlow;
    body->fDsrSensitivity = dcb->fDsrSensitivity;
    body->fNull = dcb->fNull;
    body->fDtrControl = dcb->fDtrControl;
    body->fRtsControl = dcb->fRtsControl;
    // A pseudo-terminal has no modem lines and refuses these: nothing to switch there.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    // In handshake mode DTR is left as it is.
    if (dcb->fDtrControl != DTR_CONTROL_HANDSHAKE)
        ioctl(body->fd, dcb->fDtrControl == DTR_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &dtr);
    // In handshake mode RTS belongs to the driver, through CRTSCTS, and must not be forced here.
    if (dcb->fRtsControl == RTS_CONTROL_ENABLE || dcb->fRtsControl == RTS_CONTROL_DISABLE)
        ioctl(body->fd, dcb->fRtsControl == RTS_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC, &rts);
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    PortRef body(port);
    if (!body) return FALSE;
    if (timeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *timeouts = body->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
    PortRef body(port);
    if (!body) return FALSE;
    if (timeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Works from the next ReadFile or WriteFile on: a call in progress uses the copy it made at
    // its start.
    body->timeouts = *timeouts;
    return TRUE;
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    PortRef body(port);
    if (!body) return FALSE;
    bool input = flags & PURGE_RXCLEAR, output = flags & PURGE_TXCLEAR;
    // Both queues go in one flush when both flags are set. With neither flag the call succeeds
    // without touching the port.
    if ((input || output) && tcflush(body->fd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) != 0)
        return Fail(ErrorOf(errno));
    return TRUE;
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
    PortRef body(port);
    if (!body) return FALSE;
    if (errors) *errors = 0;
    if (status) {
        int in = 0, out = 0;
        if (ioctl(body->fd, FIONREAD, &in) != 0) return Fail(ErrorOf(errno));
        // The input count is required, but a device that can't tell its output queue counts as
        // having nothing waiting.
        if (ioctl(body->fd, TIOCOUTQ, &out) != 0) out = 0;
        status->cbInQue = static_cast<DWORD>(in);
        status->cbOutQue = static_cast<DWORD>(out);
    }
    return TRUE;
}

// Reads until `size` bytes are there, a time-out ends the wait or the device fails. A time-out is
// a success with fewer bytes, possibly none, so callers must look at `bytesRead`. After a failure
// `bytesRead` still tells how many bytes had arrived.
BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD size, DWORD* bytesRead, LPVOID overlapped) {
    if (bytesRead) *bytesRead = 0;
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    PortRef body(port);
    if (!body) return FALSE;
    const COMMTIMEOUTS t = body->timeouts;
    // This combination means no waiting: take what is already there and return.
    const bool atOnce =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    // This one waits up to the constant for the first data, then returns with whatever has come.
    const bool firstByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
    // Computed in 64 bits, since the product can exceed 32. A multiplier of 10, a size of 100 and
    // a constant of 500 give 1500 ms. A total of 0 means no overall limit, not an immediate
    // return.
    const uint64_t total = firstByte ? t.ReadTotalTimeoutConstant
                                     : uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
    const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    const auto start = SteadyClock::now();
    const auto totalDeadline = start + std::chrono::milliseconds(total);
    auto* bytes = static_cast<uint8_t*>(buffer);
    DWORD got = 0;
    SteadyClock::time_point lastByte = start;
    while (got < size) {
        ssize_t n = read(body->fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            lastByte = SteadyClock::now();
            continue;
        }
        // With nothing waiting, read either returns 0 or fails with EAGAIN, depending on the
        // terminal settings. Both go on to the waiting part, as does an interrupted call.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (bytesRead) *bytesRead = got;
            return Fail(ErrorOf(errno));
        }
        // Reached only after a read found nothing more, so data already waiting has been drained
        // by now.
        if (atOnce || (firstByte && got > 0)) break;
        // Nothing waiting: sleep until data comes or the earlier deadline passes.
        const SteadyClock::time_point* deadline = total > 0 ? &totalDeadline : nullptr;
        SteadyClock::time_point intervalDeadline = lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout);
        // The interval counts from the last data and only once some has come. With a 1500 ms total
        // and a 20 ms interval, data at 100 ms moves the deadline to 120 ms.
        if (interval && got > 0 && (deadline == nullptr || intervalDeadline < *deadline)) deadline = &intervalDeadline;
        if (deadline != nullptr && SteadyClock::now() >= *deadline) break;
        pollfd waiter{body->fd, POLLIN, 0};
        // The result is not needed: after data, a time-out or a signal, the loop tries read again
        // before it looks at the deadline, so bytes that came at the last moment are still taken.
        poll(&waiter, 1, PollTimeout(deadline));
    }
    if (bytesRead) *bytesRead = got;
    return TRUE;
}

BOOL WriteFile(HANDLE port, const void* buffer, DWORD size, DWORD* bytesWritten, LPVOID overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    PortRef body(port);
    if (!body) return FALSE;
    const COMMTIMEOUTS t = body->timeouts;
    // As for reading, a total of 0 means no limit: the call then waits until the driver has taken
    // everything.
    const uint64_t total = uint64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
    const auto totalDeadline = SteadyClock::now() + std::chrono::milliseconds(total);
    const SteadyClock::time_point* deadline = total > 0 ? &totalDeadline : nullptr;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    DWORD sent = 0;
    while (sent < size) {
        ssize_t n = write(body->fd, bytes + sent, size - sent);
        if (n > 0) {
            // Counts bytes the driver accepted, which may still be in its output queue when the
            // call returns.
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (bytesWritten) *bytesWritten = sent;
            return Fail(ErrorOf(errno));
        }
        // A time-out ends the call with TRUE and a smaller count; the caller has to compare
        // `bytesWritten` with `size`.
        if (deadline != nullptr && SteadyClock::now() >= *deadline) break;
        pollfd waiter{body->fd, POLLOUT, 0};
        poll(&waiter, 1, PollTimeout(deadline));
    }
    if (bytesWritten) *bytesWritten = sent;
    return TRUE;
}

}  // namespace win32
