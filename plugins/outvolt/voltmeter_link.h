// The link to a bench digital voltmeter on a serial port, in three layers: CSerial (the port
// and a send ring that a writer thread empties), CLinePort (a receive buffer of lines ended by
// a carriage return) and CVoltmeter (identification and readings, advanced by the caller's
// timer). Everything but the writer thread belongs to one thread, the caller's; reads take
// only what the port already holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

class CSerial {
public:
    static constexpr int kRingSize = 2048;

    CSerial() = default;
    virtual ~CSerial() { ClosePort(); }
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // 0, or the negated system error of the step that failed (-1: no memory for the ring).
    int OpenPort(int port);
    int Configure();  // 9600 8N1 raw, DTR and RTS on, reads return at once
    int ClosePort();
    // -1 when the data does not fit (a write must be shorter than the free space).
    int QueueWrite(const void* data, int length);
    int FreeSpace() const;
    bool PortOpen() const { return m_port != win32::INVALID_HANDLE_VALUE; }
    int LastWriteError() const { return m_lastWriteError; }
    win32::HANDLE Handle() const { return m_port; }

private:
    void WriterLoop();

    win32::HANDLE m_port = win32::INVALID_HANDLE_VALUE;
    std::thread m_writer;
    std::vector<uint8_t> m_ring;
    std::atomic<int> m_writeIndex{0};  // moved by the caller's side
    std::atomic<int> m_readIndex{0};   // moved by the writer
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lastWriteError{0};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

class CLinePort {
public:
    static constexpr int kBufferData = 1024;
    static constexpr int kMaxLine = 200;
    static constexpr int kNotOpen = -3100;

    int OpenLine(int port);  // 0, the port's error, or -8 without memory for the buffer
    int CloseLine();
    bool IsOpen() const { return m_serial.PortOpen(); }
    int BytesWaiting();
    int ReadByte();  // the byte, -1 when none is waiting, or the negated system error
    // Reads after the held bytes, at most `length`, never past the buffer. With `wait` it goes
    // on until the length, the delimiter (when not 0), or no byte after 1000 ms. The bytes
    // read, or with a delimiter 1 found / 0 not; a read error at once.
    int Fill(char delimiter, int length, bool wait);
    int LineCount();  // takes every waiting byte; the carriage returns held
    // The text before the first carriage return (at most 200 characters, NUL-terminated) into
    // a destination of 201 bytes, waiting for one when none is held. 1 when a line was taken.
    int ReadLine(char* destination);

    CSerial& Serial() { return m_serial; }

private:
    CSerial m_serial;
    int m_useMarks = 0;
    std::vector<char> m_buffer;  // kBufferData bytes and a NUL
    int m_received = 0;
};

class CVoltmeter {
public:
    enum State { kClosed = -1, kIdentifying = 0, kReady = 1, kReadingAsked = 2, kValueReady = 3 };
    static constexpr const char* kIdentifyCommand = "*IDN?\n";
    static constexpr const char* kReadCommand = ":SYST:REM;:CONF:VOLT:DC 10,0.00001;:SAMP:COUN 1;:READ?;:SYST:LOC\n";
    static constexpr win32::DWORD kResendMs = 1000;

    ~CVoltmeter() { CloseVoltmeter(); }

    bool OpenVoltmeter(int port);
    void CloseVoltmeter();
    bool Identify();
    bool RequestReading();
    bool PollVoltmeter();  // true when a value is ready
    double GetValue();
    bool IsIdentified() const { return m_model != -1; }
    bool ReadReply(char* text);  // a destination of 201 bytes

    int State() const { return m_state; }
    int Model() const { return m_model; }  // 1: 34401, 0: 2700, -1: none
    const std::string& Identity() const { return m_identity; }

    // The meter's reply as a number: leading "+" removed, leading blanks skipped, up to the
    // first character that is no part of a number; 0 when there is none or it is not finite.
    static double ParseVolts(const char* reply);
    // 1 for a reply naming the 34401, 0 for the 2700, -1 otherwise.
    static int ModelOf(const char* identity);

private:
    CLinePort m_line;
    int m_state = kClosed;
    int m_model = -1;
    win32::DWORD m_lastRequest = 0;
    std::string m_identity;
    double m_value = 0;
};
