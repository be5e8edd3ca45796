// A test driver that answers the library's control codes as a test programs it, registered with
// the kernel stand-in for every connection kind, and the fixture that boots a machine with it.
#pragma once

#include "contract/zkioctl.h"
#include "platform/nt/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nt {
struct KEVENT;
}

namespace libtest {

struct Request {
    uint32_t code;
    std::string input;
};

// How the driver answers one control code instead of its usual answer.
struct Answer {
    std::optional<nt::NTSTATUS> fail;     // complete the request with this failure status
    std::optional<ZkStatus> status;       // the reply's status word
    std::optional<uint32_t> information;  // bytes returned
};
inline Answer Fail(nt::NTSTATUS status) { return {status, {}, {}}; }
inline Answer Status(ZkStatus status) { return {{}, status, {}}; }
inline Answer Bytes(uint32_t information) { return {{}, {}, information}; }

struct ScriptedDevice {
    nt::NTSTATUS createStatus = nt::STATUS_SUCCESS;
    int16_t wireType = 11;                        // BravaZelk-3
    int32_t version = (2 << 24) | (3 << 16) | 7;  // USB driver 3.7
    int16_t state = 0;
    uint32_t flags = 0x118;
    int16_t outputSpace = 256;
    // False: a line reply fills the whole buffer with characters and no terminating zero.
    bool terminateLines = true;
    // Characters a sent text makes the device answer (lines end with "\r").
    std::map<std::string, std::string> replies{{";ERR;", "0 0\r"}};
    // Characters waiting in the input ring.
    std::string input;
    // Characters that reach the input ring once platform time passes `atMillis`.
    struct Later {
        uint64_t atMillis;
        std::string text;
    };
    std::vector<Later> later;
    std::map<uint32_t, Answer> answers;
    std::vector<Request> requests;

    // Transfer areas as the driver holds them.
    struct Area {
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        bool circular = false;
        nt::KEVENT* event = nullptr;  // referenced
        bool eventToHost = false;
        uint32_t eventStart = 0, eventLength = 0;
    };
    std::array<std::optional<Area>, ZK_MAX_AREAS> areas;
    // Device memory that "TOHOST,$a,$l,0;" and "TOZELK,$a,$l,0;" move through area 0; it grows
    // as it is addressed.
    std::vector<uint8_t> memory;
    // Platform milliseconds a block transfer (those two and "CLOAD,0,$l;") takes; it ends at the
    // first request after that, unless a reset ends it first.
    uint64_t transferMillis = 0;
    struct Transfer {
        std::string command;
        uint32_t address;
        uint32_t length;
        uint64_t endMillis;
    };
    std::optional<Transfer> running;
    size_t transfersDone = 0;
    // Bare command names the device lacks: the next ";ERR;" answers "255 0". A CLOAD of a command
    // file's code makes its command known.
    std::set<std::string> unknown;
    std::vector<std::string> loaded;  // the code bytes of each CLOAD
    // What the ";ERR;" after a CLOAD answers, when not the usual reply.
    std::string cloadErr;
    std::string pendingErr;  // the next ";ERR;" answer the device owes
    // Answers of CTL_SELFTEST_RESULT, CTL_DEBUG_DATA and the two circular-block codes.
    std::array<int32_t, 3> selfTest{};
    int32_t debugData = 0;
    uint32_t circOffset = 0, circSize = 0;

    size_t count(uint32_t code) const;
    std::vector<uint32_t> codes() const;
    // The texts of CTL_SEND_STRING requests, in order.
    std::vector<std::string> sent() const;
};

// The scripted device of machine number `number` (made on first use; reset by the fixture).
ScriptedDevice& Device(int number);

class LibraryTest : public testing::Test {
protected:
    // Boots a machine with devices of these numbers, served by the scripted driver.
    void Boot(const std::vector<int>& numbers);
    // Boots one device and opens it; the hand.
    int16_t BootAndOpen(int number);
    void TearDown() override;
};

}  // namespace libtest
