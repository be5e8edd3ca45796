// Any bytes as a run of device-control requests to one of the drivers, through the I/O manager
// to the driver and the simulated device. The first byte chooses the device (USB, second PCI
// interface, AMCC PCI card, ISA card) and, in bit 4, a 32-bit caller; then each request is a code
// (an index into the codes below), an input length, an output length in 16-byte steps and the
// input bytes. Every input boots a machine of its own, so nothing carries over; platform time
// runs fifty times as fast as real time.
//
// Two things are kept in bounds: the addresses of areas and configuration loads point into
// this program's own buffers (any other mapped address would let the device write over the
// fuzzer itself), and debug repeat counts are 1 to 8 (a count of 0 or less loops for a long
// time by design).
#include "contract/zkioctl.h"
#include "machine/boot/machine_boot.h"
#include "machine/fuzz/fuzz_state.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/io.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<uint32_t, 37> kCodes = {
    CTL_SEND_STRING,
    CTL_RESET,
    CTL_GET_CHAR,
    CTL_SEND_CHAR,
    CTL_INPUT_COUNT,
    CTL_LINE_COUNT,
    CTL_GET_LINE,
    CTL_SET_AREA,
    CTL_UNSET_AREA,
    CTL_SET_AREA_EVENT,
    CTL_OUTPUT_SPACE,
    CTL_GET_ADDRESSES,
    CTL_DRIVER_VERSION,
    CTL_GET_TRANSFER,
    CTL_KILL_IO,
    CTL_TRANSFER_ACTIVE,
    CTL_CHECK_STATE,
    CTL_DEBUG_ENTER,
    CTL_DEBUG_LEAVE,
    CTL_SELFTEST_START,
    CTL_SELFTEST_RESULT,
    CTL_GET_TYPE,
    CTL_TRANSFER_FLAGS,
    CTL_DEBUG_PEEK,
    CTL_DEBUG_POKE,
    CTL_DEBUG_RAMP_DATA,
    CTL_DEBUG_RAMP_ADDRESS,
    CTL_DEBUG_DATA,
    CTL_DEBUG_STOP_LOOP,
    CTL_FORCE_RESET,
    CTL_SET_CIRCULAR,
    CTL_GET_CIRCULAR_BLOCK,
    CTL_FREE_CIRCULAR_BLOCK,
    CTL_READ_ERROR_COUNT,
    CTL_LOAD_CONFIGURATION,
    ZkControlCode(0),
    0x22000C,  // a code of no meaning to the drivers, one of another device type
};

// The machines to choose from, one device each (a machine boots faster the fewer it has).
constexpr std::array<const char*, 4> kMachines = {
    R"(<machine><device number="1" connection="usb-high" model="BRAVA3"/></machine>)",
    R"(<machine><device number="1" connection="second-pci" model="LUMO3"/></machine>)",
    R"(<machine><device number="1" connection="amcc-pci" model="BRAVA2"><registry name="UseDMA" value="1"/></device></machine>)",
    R"(<machine><device number="1" connection="isa" model="BRAVA1"/></machine>)",
};

constexpr size_t kAreaRoom = ZK_MAX_AREA_LENGTH;

// Areas live here: one buffer for 64-bit callers, one below 4 GB for 32-bit callers.
uint8_t* areaBuffer(bool caller32) {
    static uint8_t* wide = new uint8_t[kAreaRoom];
    static uint8_t* narrow = [] {
        void* p = ::mmap(nullptr, kAreaRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<uint8_t*>(p);
    }();
    return caller32 ? narrow : wide;
}

template <class T>
T read(const std::vector<uint8_t>& in, size_t at) {
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

template <class T>
void write(std::vector<uint8_t>& in, size_t at, T value) {
    std::memcpy(in.data() + at, &value, sizeof value);
}

// Keeps an area descriptor's address within this program's buffer, each area at its own place.
void pointIntoBuffer(std::vector<uint8_t>& in, bool caller32) {
    if (in.size() < (caller32 ? sizeof(ZkAreaDesc32) : sizeof(ZkAreaDesc64))) return;
    const size_t slot = read<uint16_t>(in, 0) % ZK_MAX_AREAS;
    const size_t start = slot * (kAreaRoom / ZK_MAX_AREAS);
    uint8_t* address = areaBuffer(caller32) + start;
    const size_t lengthAt = caller32 ? offsetof(ZkAreaDesc32, length) : offsetof(ZkAreaDesc64, length);
    write<uint32_t>(in, lengthAt, static_cast<uint32_t>(read<uint32_t>(in, lengthAt) % (kAreaRoom - start + 1)));
    if (caller32)
        write<uint32_t>(in, offsetof(ZkAreaDesc32, address),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    else
        write<uint64_t>(in, offsetof(ZkAreaDesc64, address), reinterpret_cast<uintptr_t>(address));
}

void boundRepeats(std::vector<uint8_t>& in, size_t at) {
    if (in.size() >= at + 4) write<int32_t>(in, at, 1 + static_cast<int32_t>(read<uint32_t>(in, at) % 8));
}

void adjust(uint32_t code, std::vector<uint8_t>& in, bool caller32) {
    switch (code) {
    case CTL_SET_AREA:
    case CTL_SET_CIRCULAR:
    case CTL_LOAD_CONFIGURATION: pointIntoBuffer(in, caller32); break;
    case CTL_DEBUG_PEEK: boundRepeats(in, offsetof(ZkDebugPeek, repeats)); break;
    case CTL_DEBUG_POKE: boundRepeats(in, offsetof(ZkDebugPoke, repeats)); break;
    case CTL_DEBUG_RAMP_DATA: boundRepeats(in, offsetof(ZkDebugRampData, repeats)); break;
    case CTL_DEBUG_RAMP_ADDRESS: boundRepeats(in, offsetof(ZkDebugRampAddress, repeats)); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zsim::fuzz::StateFolder::instance();
    // The drivers' waits (resets, the self test) are platform time: run it fast.
    zclock::Clock::instance().setScale(50);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::array<zsim::MachineDesc, kMachines.size()> machines = [] {
        std::array<zsim::MachineDesc, kMachines.size()> parsed;
        for (size_t i = 0; i < kMachines.size(); ++i) parsed[i] = zsim::parseMachine(kMachines[i], "fuzz machine");
        return parsed;
    }();
    const bool caller32 = (data[0] & 0x10) != 0;
    zmachine::BootMachine(machines[data[0] % machines.size()]);
    nt::FILE_OBJECT* file = nullptr;
    if (nt::NT_SUCCESS(nt::IoOpenDevice(L"\\DosDevices\\Kiv1", 0, caller32, &file))) {
        std::vector<uint8_t> out(4096);
        uint32_t returned = 0;
        for (size_t at = 1; at + 3 <= size;) {
            const uint32_t code = kCodes[data[at] % kCodes.size()];
            const size_t inLength = std::min<size_t>(data[at + 1], size - at - 3);
            const uint32_t outLength = uint32_t{data[at + 2]} * 16;
            std::vector<uint8_t> in(data + at + 3, data + at + 3 + inLength);
            at += 3 + inLength;
            adjust(code, in, caller32);
            nt::IoDeviceControl(file, code, in.data(), static_cast<uint32_t>(in.size()), out.data(), outLength,
                                &returned);
        }
        nt::IoDeviceControl(file, CTL_DEBUG_STOP_LOOP, out.data(), ZK_IO_PARAMS_SIZE, out.data(), ZK_IO_REPLY_SIZE,
                            &returned);
        nt::IoCloseFile(file);
    }
    nt::ShutdownKernel();
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
