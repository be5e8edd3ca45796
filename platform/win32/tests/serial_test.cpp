// Serial ports over pseudo-terminals: the test holds the master side, the port is a link to
// the slave in the bench folder of a state folder of the test's own.
#include "platform/win32/serial.h"

#include "platform/nt/object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace win32;
namespace fs = std::filesystem;

namespace {

// Exercises the comm calls against a pseudo-terminal, whose master the test reads and writes as an
// instrument would while the port side goes through CreateFileW, ReadFile and WriteFile. The
// fixture points the state folder at a temporary one, links the slave into its ports folder and
// looks up the number that link gets, so the source has to be set before a folder or port is asked
// for. The tests go from numbering and names through opening and line settings to time-outs,
// queues and writes. SerialSettings needs no terminal, as it checks the translation of a DCB into
// termios alone.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt. On a failure the path stays
        // empty, which SetUp checks.
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_slave = ptsname(m_master);
    }
    ~PseudoTerminal() {
        if (m_master >= 0) close(m_master);
    }
    // A copy would close the same descriptor twice.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    int master() const { return m_master; }
    const fs::path& slave() const { return m_slave; }
    // What the port sent, read with a deadline.
    std::string Received(size_t count) {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd waiter{m_master, POLLIN, 0};
            // The ten seconds run anew for each wait. At the deadline the loop ends and the caller
            // gets the bytes so far, so its comparison fails instead of the test hanging.
            if (poll(&waiter, 1, 10000) <= 0) break;
            char buffer[64];
            // Asks for no more than is missing, so bytes beyond count stay for a later call.
            ssize_t n = read(m_master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

private:
    int m_master = -1;
    fs::path m_slave;
};

class Serial : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-serial-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // The source is asked at each call, so the lambda holds its own copy of the path.
        SetStateFolderSource([state = m_root / "state"] { return state; });
        fs::create_directories(BenchPortsFolder());
        ASSERT_FALSE(m_pty.slave().empty());
        m_link = BenchPortsFolder() / "voltmeter";
        fs::create_symlink(m_pty.slave(), m_link);
        // The number is looked up because real serial devices of the machine come first in the
        // list: with two of them the link is COM3.
        m_number = SerialPortNumber(m_link);
        ASSERT_GT(m_number, 0);
        // Counted after the set-up, so that TearDown compares only what the test itself opened.
        m_objects = nt::ObLiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(nt::ObLiveObjectCount(), m_objects) << "a port was left open";
        SetStateFolderSource({});
        fs::remove_all(m_root);
    }
    std::wstring PortName() const { return L"COM" + std::to_wstring(m_number); }
    HANDLE Open(const std::wstring& name) {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Opened raw at 9600 8N1 with the given time-outs.
    HANDLE OpenConfigured(COMMTIMEOUTS timeouts) {
        HANDLE port = Open(PortName());
        EXPECT_NE(port, INVALID_HANDLE_VALUE);
        // Starts from the port's current settings, so the fields not set here keep their values.
        DCB dcb{};
        EXPECT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        EXPECT_TRUE(SetCommState(port, &dcb));
        EXPECT_TRUE(SetCommTimeouts(port, &timeouts));
        return port;
    }

    fs::path m_root;
    PseudoTerminal m_pty;
    fs::path m_link;
    int m_number = 0;
    size_t m_objects = 0;
};

TEST_F(Serial, PortsAreNumberedInKindAndNumberOrder) {
    const fs::path dev = m_root / "dev";
    const fs::path bench = m_root / "bench";
    fs::create_directories(dev);
    fs::create_directories(bench);
    // ttyS10 is made before ttyS2 to show that numbers, not text, give the order. ttyS has no
    // number and is left out.
    for (const char* name : {"ttyS10", "ttyS2", "ttyACM1", "ttyUSB0", "ttyS"})
        fs::create_symlink(m_pty.slave(), dev / name);
    // Has a fitting name but fails the termios query; the dangling ttyS4 and the unknown kind
    // ttyX0 below are left out too.
    std::ofstream(dev / "ttyS3") << "not a terminal";
    fs::create_symlink(m_root / "gone", dev / "ttyS4");
    fs::create_symlink(m_pty.slave(), dev / "ttyX0");
    fs::create_symlink(m_pty.slave(), bench / "b");
    fs::create_symlink(m_pty.slave(), bench / "a");
    std::vector<fs::path> paths;
    for (const auto& port : ListSerialPorts(dev, bench)) {
        EXPECT_EQ(port.number, static_cast<int>(paths.size()) + 1);
        paths.push_back(port.path);
    }
    EXPECT_EQ(paths, (std::vector<fs::path>{dev / "ttyS2", dev / "ttyS10", dev / "ttyUSB0", dev / "ttyACM1",
                                            bench / "a", bench / "b"}));
}

TEST_F(Serial, NumbersAndPathsMapBothWays) {
    EXPECT_EQ(SerialPortPath(m_number), m_link);
    // The bench folder is the last group and holds one link, so the next number is free.
    EXPECT_TRUE(SerialPortPath(m_number + 1).empty());
    EXPECT_TRUE(SerialPortPath(0).empty());
    EXPECT_EQ(SerialPortNumber(m_root / "nothing"), 0);

    wchar_t names[4096];
    DWORD length = QueryDosDeviceW(nullptr, names, 4096);
    ASSERT_GT(length, 0u);
    std::wstring list(names, length);
    EXPECT_NE(list.find(L'\0' + PortName() + L'\0'), std::wstring::npos) << "the bench port is last";
    // One zero ends the last name and one more ends the list.
    EXPECT_EQ(list.substr(list.size() - 2), std::wstring(2, L'\0'));
    wchar_t small[2];
    // Even a single name such as COM1 needs five characters with its zero.
    EXPECT_EQ(QueryDosDeviceW(nullptr, small, 2), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(QueryDosDeviceW(PortName().c_str(), names, 4096), 0u);
    EXPECT_EQ(fs::path(names), m_link);
}

TEST_F(Serial, OpenByEitherNameOnceAtATime) {
    HANDLE port = Open(PortName());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(L"\\\\.\\" + PortName()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(port));
    port = Open(L"\\\\.\\com" + std::to_wstring(m_number));
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(port));
}

TEST_F(Serial, PortsThatDoNotExist) {
    for (const std::wstring& name :
         {L"COM" + std::to_wstring(m_number + 1), std::wstring(L"\\\\.\\COM999"), std::wstring(L"COM0")}) {
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // Removing the link has to take effect at the next open, so a list kept from SetUp would fail
    // here.
    fs::remove(m_link);
    EXPECT_EQ(Open(PortName()), INVALID_HANDLE_VALUE) << "the bench's port went away";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SerialSettings, LineSettingsBecomeTermiosFlags) {
    struct Case {
        DWORD baud;
        BYTE size, parity, stop;
        speed_t speed;
        tcflag_t flags;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    };
    // termios has one flag for more than one stop bit, so 1.5 and 2 both give CSTOPB. CMSPAR makes
    // the parity bit constant: mark with PARODD, space without it.
    const Case cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, B9600, CS8},
        {19200, 7, EVENPARITY, ONESTOPBIT, B19200, CS7 | PARENB},
        {115200, 8, ODDPARITY, TWOSTOPBITS, B115200, CS8 | PARENB | PARODD | CSTOPB},
        {1200, 5, SPACEPARITY, ONE5STOPBITS, B1200, CS5 | PARENB | CMSPAR | CSTOPB},
        {300, 6, MARKPARITY, TWOSTOPBITS, B300, CS6 | PARENB | PARODD | CMSPAR | CSTOPB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        DCB dcb{};
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.size;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stop;
        termios settings{};
        // Starts as a line-editing, echoing terminal, so the checks below show that these flags
        // are cleared and not just never set.
        settings.c_lflag = ICANON | ECHO;
        settings.c_iflag = IXON | ICRNL;
        ASSERT_TRUE(TermiosOf(dcb, settings));
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ(cfgetispeed(&settings), c.speed);
        EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.flags);
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u) << "raw";
        EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0u) << "no flow control, no translation";
        EXPECT_EQ(settings.c_cc[VMIN], 0);
    }
    DCB flow{};
    flow.BaudRate = 9600;
    flow.ByteSize = 8;
    flow.fOutX = flow.fInX = flow.fParity = 1;
    // fOutxCtsFlow stays 0: the RTS handshake alone is expected to turn on CRTSCTS.
    flow.fRtsControl = RTS_CONTROL_HANDSHAKE;
    termios settings{};
    ASSERT_TRUE(TermiosOf(flow, settings));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | INPCK), IXON | IXOFF | INPCK);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, CRTSCTS);

    // A rate without a speed constant, nine data bits, 1.5 stop bits with 8 data bits, 2 stop bits
    // with 5, and a parity above SPACEPARITY (4). CSTOPB means 1.5 stop bits at 5 data bits and 2
    // otherwise, so the two mixed cases cannot be expressed.
    const Case refused[] = {{12345, 8, NOPARITY, ONESTOPBIT, 0, 0},
                            {9600, 9, NOPARITY, ONESTOPBIT, 0, 0},
                            {9600, 8, NOPARITY, ONE5STOPBITS, 0, 0},
                            {9600, 5, NOPARITY, TWOSTOPBITS, 0, 0},
                            {9600, 8, 5, ONESTOPBIT, 0, 0}};
    for (const Case& c : refused) {
        DCB dcb{};
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.size;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stop;
        EXPECT_FALSE(TermiosOf(dcb, settings)) << c.baud << " " << int(c.size) << " " << int(c.stop);
    }
}

TEST_F(Serial, SettingsReachTheTerminal) {
    HANDLE port = Open(PortName());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    dcb.BaudRate = 19200;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(port, &dcb)) << "a terminal without modem lines takes DTR and RTS";
    // Settings belong to the terminal and not to a descriptor, so a second one on the slave sees
    // what SetCommState did. O_NOCTTY keeps it from becoming the test's controlling terminal.
    int slave = open(m_pty.slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&settings), B19200);
    EXPECT_EQ(settings.c_cflag & CSTOPB, CSTOPB);
    EXPECT_EQ(settings.c_lflag & ICANON, 0u) << "raw";
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_ENABLE);
    dcb.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(port);
}

TEST_F(Serial, ReadsFollowTheirTimeOuts) {
    HANDLE port = OpenConfigured({MAXDWORD, 0, 0, 0, 0});
    char buffer[16] = {};
    // More than the buffer can hold, so the 0 below shows that the call stored its count.
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u) << "at once with nothing there";

    // Total time-out: waits for the bytes asked for, or ends with what came.
    COMMTIMEOUTS total{0, 0, 10000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &total));
    // Three bytes are asked for and three sent, so the read ends on its count and need not use up
    // the ten seconds.
    m_pty.Send("abc");
    EXPECT_TRUE(ReadFile(port, buffer, 3, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abc");
    total.ReadTotalTimeoutConstant = 20;
    ASSERT_TRUE(SetCommTimeouts(port, &total));
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u) << "the time-out passed with nothing";

    // First byte: waits for something, then returns what is there.
    COMMTIMEOUTS first{MAXDWORD, MAXDWORD, 10000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &first));
    m_pty.Send("x");
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "x");

    // Waiting bytes are counted.
    m_pty.Send("12345");
    COMSTAT status{};
    DWORD errors = 99;
    // The terminal hands bytes on to the port's side a moment after they are sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        ASSERT_TRUE(ClearCommError(port, &errors, &status));
        if (status.cbInQue >= 5 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(status.cbInQue, 5u) << "the five bytes sent did not arrive within 30 s";
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    ASSERT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u) << "purged";
    CloseHandle(port);
}

TEST_F(Serial, WritesReachTheOtherEnd) {
    HANDLE port = OpenConfigured({MAXDWORD, 0, 0, 0, 10000});
    EXPECT_TRUE(SetupComm(port, 1024, 1024));
    const std::string reading = ":READ?\n";
    DWORD sent = 0;
    EXPECT_TRUE(WriteFile(port, reading.data(), static_cast<DWORD>(reading.size()), &sent, nullptr));
    EXPECT_EQ(sent, reading.size());
    // The seven bytes have to arrive unchanged: with newline translation on output they would
    // start as :READ? and a carriage return, and the comparison would fail.
    EXPECT_EQ(m_pty.Received(reading.size()), reading);
    EXPECT_FALSE(WriteFile(port, reading.data(), 1, &sent, reinterpret_cast<LPVOID>(1)));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(port);
    // port still holds the old value, which has to be refused once the handle is closed.
    EXPECT_FALSE(WriteFile(port, reading.data(), 1, &sent, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
