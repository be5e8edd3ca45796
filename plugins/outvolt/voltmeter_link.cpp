/*
 * Talks to the voltmeter without holding up the caller's timer for the length of a send. Commands
 * go into a ring that a writer thread empties to the port, while replies are gathered byte by byte
 * into a buffer and taken out as lines. PollVoltmeter drives the exchange: it waits for the
 * identity, then for each reading asked for, and repeats a command left unanswered. The two
 * threads share the ring, its two indexes and the stop flag.
 */
#include "plugins/outvolt/voltmeter_link.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/serial.h"

using namespace win32;

namespace {

int NegatedLastError() { return -static_cast<int>(GetLastError()); }

}  // namespace

// ---- CSerial --------------------------------------------------------------------------------

int CSerial::OpenPort(int port) {
    ClosePort();
    wchar_t name[32];
    // Windows opens ports above 9 only by the device path, so 9 gives COM9 and 10 gives \\.\COM10.
    std::swprintf(name, 32, port <= 9 ? L"COM%d" : L"\\\\.\\COM%d", port);
    m_port = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_port == INVALID_HANDLE_VALUE) return NegatedLastError();
    // The error code is an argument, so it is read before CloseHandle can replace the last error.
    auto fail = [this](int result) {
        CloseHandle(m_port);
        m_port = INVALID_HANDLE_VALUE;
        return result;
    };
    if (!SetupComm(m_port, 1024, 1024)) return fail(NegatedLastError());
    try {
        m_ring.assign(kRingSize, 0);
    } catch (const std::bad_alloc&) {
        return fail(-1);
    }
    if (int result = Configure()) {
        m_ring.clear();
        return fail(result);
    }
    PurgeComm(m_port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // The indexes and the stop flag must be set before the thread starts, because the writer reads
    // them at once.
    m_writeIndex = m_readIndex = 0;
    m_stop = false;
    m_lastWriteError = 0;
    m_writer = std::thread([this] { WriterLoop(); });
    return 0;
}

int CSerial::Configure() {
    // MAXDWORD with two zeros makes a read return with whatever is there. A write may take 10000
    // ms plus 1 ms a byte, so 10006 ms for six bytes.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 1, 10000};
    if (!SetCommTimeouts(m_port, &timeouts)) return NegatedLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the port's present settings, so that the fields not set below keep valid values.
    if (!GetCommState(m_port, &dcb)) return NegatedLastError();
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(m_port, &dcb)) return NegatedLastError();
    return 0;
}

int CSerial::ClosePort() {
    if (!PortOpen()) return 0;
    if (m_writer.joinable()) {
        {
            // Setting the flag under the mutex keeps it from falling between the writer's test and
            // its sleep, where the notice would be lost.
            std::lock_guard lock(m_wakeMutex);
            m_stop = true;
        }
        m_wake.notify_one();
        // The join must come before the ring is cleared and the handle closed, since the writer
        // uses both. It lasts until a write in progress returns; bytes still queued are dropped.
        m_writer.join();  // the writer clears the stop flag as it ends
    }
    m_ring.clear();
    CloseHandle(m_port);
    m_port = INVALID_HANDLE_VALUE;
    return 0;
}

int CSerial::FreeSpace() const {
    // Equal indexes mean an empty ring and give 2048. With the write index at 100 and the read
    // index at 50, -50 becomes 1998.
    int space = m_readIndex - m_writeIndex;
    if (space <= 0) space += kRingSize;
    return space < 2 ? 0 : space;
}

int CSerial::QueueWrite(const void* data, int length) {
    // Refusing a length equal to the free space keeps one byte unused, so a full ring never looks
    // empty. The longest write is 2047 bytes.
    if (length >= FreeSpace()) return -1;
    if (length <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int w = m_writeIndex;
    // Splits the data at the ring's end: 20 bytes at index 2040 go as 8 there and 12 at the start.
    int first = std::min(length, kRingSize - w);
    std::memcpy(m_ring.data() + w, bytes, static_cast<size_t>(first));
    std::memcpy(m_ring.data(), bytes + first, static_cast<size_t>(length - first));
    {
        std::lock_guard lock(m_wakeMutex);
        // The index moves only after the bytes are in place, because the writer may send them as
        // soon as it sees the change.
        m_writeIndex = (w + length) % kRingSize;
    }
    m_wake.notify_one();
    return 0;
}

// Sends what the ring holds, up to its end at a time; sleeps only when it finds the ring empty,
// so a wake-up given while it sends is never lost.
void CSerial::WriterLoop() {
    for (;;) {
        int count;
        {
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait(lock, [this] { return m_stop || m_writeIndex != m_readIndex; });
            if (m_stop) break;
            int r = m_readIndex, w = m_writeIndex;
            // The indexes differ here, so count is at least 1. With r at 2040 and w at 12 it is 8,
            // and the next round sends the other 12.
            count = w > r ? w - r : kRingSize - r;
        }
        // A short write sends the rest next time round; a failed one is given up, so a dead
        // line cannot hold the writer.
        int r = m_readIndex;
        DWORD written = 0;
        // Runs without the mutex, so that QueueWrite need not wait for a slow line.
        if (!WriteFile(m_port, m_ring.data() + r, static_cast<DWORD>(count), &written, nullptr)) {
            m_lastWriteError = NegatedLastError();
            written = static_cast<DWORD>(count);
        }
        // Only now does the space count as free; moving the index earlier would let QueueWrite
        // overwrite bytes still being sent.
        m_readIndex = (r + static_cast<int>(written)) % kRingSize;
    }
    m_stop = false;
}

// ---- CLinePort ------------------------------------------------------------------------------

int CLinePort::OpenLine(int port) {
    // An open line is kept as it is, whatever port number is passed.
    if (IsOpen()) {
        m_useMarks |= 1;
        return 0;
    }
    if (int result = m_serial.OpenPort(port)) return result;
    m_received = 0;
    try {
        m_buffer.assign(kBufferData + 2, 0);
    } catch (const std::bad_alloc&) {
        m_serial.ClosePort();
        return -8;
    }
    m_useMarks = 1;
    return 0;
}

int CLinePort::CloseLine() {
    if (!IsOpen()) return 0;
    m_useMarks &= ~1;
    if (m_useMarks == 0) {
        m_serial.ClosePort();
        m_received = 0;
        m_buffer.clear();
    }
    return 0;
}

int CLinePort::BytesWaiting() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!IsOpen() || !ClearCommError(m_serial.Handle(), &errors, &status)) return 0;
    return static_cast<int>(status.cbInQue);
}

int CLinePort::ReadByte() {
    // Asking first tells an empty line apart from a failed read and keeps ReadFile from being
    // called for nothing.
    if (BytesWaiting() <= 0) return -1;
    uint8_t byte = 0;
    DWORD got = 0;
    BOOL ok = ReadFile(m_serial.Handle(), &byte, 1, &got, nullptr);
    int error = ok ? 0 : NegatedLastError();
    DWORD lineErrors = 0;
    COMSTAT status{};
    if (ClearCommError(m_serial.Handle(), &lineErrors, &status) && lineErrors)
        std::fprintf(stderr, "Comm error %lu detected and cleared\n", static_cast<unsigned long>(lineErrors));
    if (!ok) return error;
    return got == 1 ? byte : -1;
}

int CLinePort::Fill(char delimiter, int length, bool wait) {
    if (!IsOpen()) return kNotOpen;
    // A full buffer without a carriage return can never give a line: drop it, or no reply
    // would ever be taken again.
    if (m_received == kBufferData &&
        std::find(m_buffer.begin(), m_buffer.begin() + m_received, '\r') == m_buffer.begin() + m_received) {
        m_received = 0;
        m_buffer[0] = 0;
    }
    // The 1000 ms count from here, not from the last byte, and are checked only when nothing is
    // waiting. The unsigned difference stays right when the tick count wraps.
    DWORD start = GetTickCount();
    int read = 0;
    bool found = false;
    while (read < length && m_received < kBufferData && !(delimiter && found)) {
        int b = ReadByte();
        // Bytes stored before the error stay in the buffer for a later call.
        if (b < -1) return b;
        if (b == -1) {
            if (!wait || GetTickCount() - start > 1000) break;
            Sleep(1);
            continue;
        }
        m_buffer[static_cast<size_t>(m_received++)] = static_cast<char>(b);
        m_buffer[static_cast<size_t>(m_received)] = 0;
        ++read;
        if (delimiter && b == static_cast<uint8_t>(delimiter)) found = true;
    }
    if (delimiter) return found ? 1 : 0;
    return read;
}

int CLinePort::LineCount() {
    if (!IsOpen()) return 0;
    // The result is ignored on purpose of counting: after a read error, lines already held are
    // still reported.
    Fill(0, kBufferData, false);
    return static_cast<int>(std::count(m_buffer.begin(), m_buffer.begin() + m_received, '\r'));
}

int CLinePort::ReadLine(char* destination) {
    if (!IsOpen()) return kNotOpen;
    auto held = [this] { return std::find(m_buffer.begin(), m_buffer.begin() + m_received, '\r'); };
    if (held() == m_buffer.begin() + m_received) {
        // Limits the wait to what a line may still hold: with 150 bytes held, at most 50 more are
        // read. With 200 or more and no carriage return, the answer is 0.
        int room = kMaxLine - m_received;
        if (room <= 0) return 0;
        int result = Fill('\r', room, true);
        if (result <= 0) return result;
    }
    auto end = held();
    size_t n = std::min<size_t>(static_cast<size_t>(end - m_buffer.begin()), kMaxLine);
    std::memcpy(destination, m_buffer.data(), n);
    destination[n] = 0;
    // The line and its carriage return go; a line longer than 200 characters loses the rest.
    size_t used = static_cast<size_t>(end - m_buffer.begin()) + 1;
    // For 16 characters and a carriage return, 17 bytes go and the rest moves to the front. A line
    // feed after the carriage return therefore begins the next line.
    std::memmove(m_buffer.data(), m_buffer.data() + used, static_cast<size_t>(m_received) - used);
    m_received -= static_cast<int>(used);
    m_buffer[static_cast<size_t>(m_received)] = 0;
    return 1;
}

// ---- CVoltmeter -----------------------------------------------------------------------------

bool CVoltmeter::OpenVoltmeter(int port) {
    if (m_state != kClosed) CloseVoltmeter();
    m_state = kClosed;
    m_identity.clear();
    m_value = 0;
    if (m_line.OpenLine(port) != 0) return false;
    if (m_line.Serial().Configure() != 0 || !Identify()) {
        m_line.CloseLine();
        return false;
    }
    // Success means only that the identify command was queued; the reply is picked up by
    // PollVoltmeter.
    m_state = kIdentifying;
    return true;
}

void CVoltmeter::CloseVoltmeter() {
    m_line.CloseLine();
    m_state = kClosed;
    m_model = -1;
}

bool CVoltmeter::Identify() {
    m_lastRequest = GetTickCount();
    return m_line.Serial().QueueWrite(kIdentifyCommand, static_cast<int>(std::strlen(kIdentifyCommand))) == 0;
}

bool CVoltmeter::RequestReading() {
    m_lastRequest = GetTickCount();
    // Only one reading may be outstanding, and a finished one must be taken with GetValue before
    // the next is asked for.
    if (m_state != kReady) return false;
    if (m_line.Serial().QueueWrite(kReadCommand, static_cast<int>(std::strlen(kReadCommand))) != 0) return false;
    m_state = kReadingAsked;
    return true;
}

bool CVoltmeter::ReadReply(char* text) {
    // ReadLine would wait up to a second for a missing line, so it is called only when a whole one
    // is held.
    if (m_line.LineCount() == 0) return false;
    return m_line.ReadLine(text) == 1;
}

int CVoltmeter::ModelOf(const char* identity) {
    if (std::strstr(identity, "34401")) return 1;
    if (std::strstr(identity, "2700")) return 0;
    return -1;
}

double CVoltmeter::ParseVolts(const char* reply) {
    while (*reply == '+') ++reply;
    // Skips the line feed that may be left from the previous reply: "\n+1.5" loses the line feed
    // here and the sign below, giving 1.5.
    while (*reply == ' ' || *reply == '\t' || *reply == '\n' || *reply == '\r' || *reply == '\f' || *reply == '\v')
        ++reply;
    if (*reply == '+') ++reply;  // a sign after the blanks, as a C conversion takes it
    double value = 0;
    // from_chars ignores the locale, so the decimal point is always a dot, but it accepts no
    // leading plus.
    auto [end, ec] = std::from_chars(reply, reply + std::strlen(reply), value);
    // "INF" or "NAN" is no reading: it would pass every range check unseen.
    return ec == std::errc() && std::isfinite(value) ? value : 0;
}

bool CVoltmeter::PollVoltmeter() {
    char text[CLinePort::kMaxLine + 1];
    DWORD now = GetTickCount();
    if (m_state == kIdentifying) {
        if (ReadReply(text)) {
            m_identity = text;
            // A meter of unknown model also becomes ready; IsIdentified stays false for it.
            m_model = ModelOf(text);
            m_state = kReady;
            return false;
        }
        if (now - m_lastRequest > kResendMs) Identify();
    } else if (m_state == kReadingAsked) {
        if (ReadReply(text)) {
            m_value = ParseVolts(text);
            m_state = kValueReady;
            return true;
        }
        if (now - m_lastRequest > kResendMs) {
            // RequestReading refuses any state but kReady, so the state steps back before the
            // repeat. If queuing fails it stays there, and the caller has to ask anew.
            m_state = kReady;
            if (!RequestReading()) return false;
        }
    }
    return m_state == kValueReady;
}

double CVoltmeter::GetValue() {
    // Taking the value frees the meter for the next request. Until then PollVoltmeter keeps
    // returning true; a second call here gives the same number.
    if (m_state == kValueReady) m_state = kReady;
    return m_value;
}
