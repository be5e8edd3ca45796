// Faults the simulated machine can show, as the machine description names them, and the
// parameters each reads. One fault is one line of the description; the test API of the device
// switches them on and off at run time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace zsim {

enum class FaultKind {
    SwitchedOff,
    NotConnected,
    NotReady,
    NoReply,
    ErrOnCommand,
    ReplyWithoutNumbers,
    SelftestFault,
    TransferStall,
    TransferShort,
    LostCharacters,
    ExtConvertWired,       // bench cable: a trigger source reaches the ADC's external-convert input
    LostUsbPackets,        // USB transport model: every n-th data packet is lost
    InterruptUnavailable,  // served by the card transport model
    CardNeverAnswers,      // card model: every register reads all ones
    CardBusError,          // card model: bus-master accesses are refused
    FlashError,            // the flash commands fail with a result code
    TransferCorrupt,       // one byte of a block arrives changed
    TransferExtra,         // to-host blocks carry bytes beyond the length asked for
    ShortReply,            // a command's reply lines lose their last numbers
    FlashBusy,             // the flash takes that long over programming or clearing a slot
    RestartLost,           // a device asked to restart does not come back
    UsbRequestHang,        // USB function: vendor requests are answered NAK for ever
    UsbRequestStall,       // USB function: vendor requests stall
    UsbEndpointStall,      // USB function: an endpoint halts
};

enum class CharDirection { In, Out, Both };

// One fault with its attributes read and checked.
struct Fault {
    FaultKind kind = FaultKind::SwitchedOff;
    std::string command;                 // upper case; empty: every command (no-reply), or required
    int code = 0;                        // err-on-command: first ERR number; selftest-fault: fault code (0: none);
                                         // flash-error: the result, -1 to -10; usb-request-*: the request, -1 every
                                         // one; usb-endpoint-stall: the endpoint address
    int detail = 0;                      // err-on-command: second ERR number
    uint32_t p1 = 0, p2 = 0;             // selftest-fault parameters
    uint32_t atMs = 0;                   // selftest-fault: when the test reports it
    std::optional<uint32_t> durationMs;  // selftest-fault: length of the whole test; flash-busy: of the work
    bool neverEnds = false;              // selftest-fault, flash-busy duration="never"
    uint32_t count = 0;   // transfer-stall/short: bytes moved first; lost-characters/usb-packets: every n-th;
                          // transfer-corrupt: the byte's place in the block; transfer-extra: bytes added;
                          // short-reply: numbers kept; usb-request-*: requests answered first;
                          // usb-endpoint-stall: bytes that pass the endpoint first
    uint8_t mask = 0;     // transfer-corrupt: the bits that flip
    bool wedged = false;  // usb-endpoint-stall: the halt cannot be cleared
    CharDirection direction = CharDirection::Out;  // lost-characters, lost-usb-packets
    std::string text;  // reply-without-numbers: the line sent; ext-convert-wired: the source
    std::map<std::string, std::string> attributes;  // as given
};

std::optional<FaultKind> faultKindByName(std::string_view name);
std::vector<std::string_view> faultNames();  // every known name, in the table's order
const char* faultName(FaultKind kind);

// A number as the machine description writes them: decimal, or hexadecimal after "0x".
std::optional<uint32_t> attributeNumber(const std::string& text);

// Reads one description line: an unknown attribute, a value out of range or a missing required
// one throws std::invalid_argument naming the fault and the attribute.
Fault parseFault(const FaultDesc& desc);

}  // namespace zsim
