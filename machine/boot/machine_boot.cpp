#include "machine/boot/machine_boot.h"

#include "machine/state.h"
#include "platform/nt/boot.h"
#include "platform/win32/serial.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace zmachine {

namespace {

// The order of the entries counts, since FactoryFor takes the newest match.
struct Buses {
    std::mutex mutex;
    std::vector<std::pair<std::vector<zsim::Connection>, BusFactory>> factories;
};

// Made on first use, so that static objects in other sources, such as the registration in
// boot.cpp, can call RegisterBus before main in whatever order they are initialised.
Buses& AllBuses() {
    static Buses b;
    return b;
}

// Returns a copy, so the factory is called later without the lock held. The copy is empty if no
// entry serves the connection.
BusFactory FactoryFor(zsim::Connection connection) {
    Buses& b = AllBuses();
    std::lock_guard lock(b.mutex);
    for (auto it = b.factories.rbegin(); it != b.factories.rend(); ++it)
        if (std::find(it->first.begin(), it->first.end(), connection) != it->first.end()) return it->second;
    return {};
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

nt::PhysicalBus BusOf(zsim::Connection connection) {
    switch (connection) {
    case zsim::Connection::Isa: return nt::PhysicalBus::Isa;
    case zsim::Connection::AmccPci:
    case zsim::Connection::SecondPci: return nt::PhysicalBus::Pci;
    case zsim::Connection::UsbFull:
    case zsim::Connection::UsbHigh: break;
    }
    return nt::PhysicalBus::Usb;
}

// The advisory lock on the device's state folder, which keeps it to one process at a time.
nt::DeviceClaim ClaimStateFolder(const zsim::DeviceDesc& device) {
    try {
        std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(zsim::StateFolder(device));
        // A folder held elsewhere gives an empty claim without a text; a state error gives one
        // with the reason.
        if (!claim) return {};
        return {std::make_shared<zsim::DeviceClaim>(std::move(*claim)), {}};
    } catch (const zsim::StateError& e) {
        return {nullptr, e.what()};
    }
}

nt::PhysicalDevice RecordOf(const zsim::DeviceDesc& device) {
    nt::PhysicalDevice record;
    record.number = device.number;
    record.hardwareIds = HardwareIds(device.connection);
    record.description = Widen(zsim::modelName(device.model, device.subType));
    record.bus = BusOf(device.connection);
    record.removable = record.bus == nt::PhysicalBus::Usb;
    // Written before the description's own values, so an entry named Number there replaces it.
    record.registry[L"Number"] = static_cast<uint32_t>(device.number);
    for (const auto& [name, value] : device.registry) record.registry[Widen(name)] = value;
    // Captures a copy of the device, because the claim is made later, when the description may be
    // gone.
    record.claim = [device] { return ClaimStateFolder(device); };
    return record;
}

// The process's machine boots on its first open; the bench's links live in its state folder.
const struct Install {
    Install() {
        // Only stores the function: the machine description is fetched when the provider is
        // called, not during static initialisation.
        nt::SetMachineProvider([] { return KernelMachine(zsim::currentMachine()); });
        win32::SetStateFolderSource([]() -> std::filesystem::path {
            try {
                return zsim::stateRoot();
            } catch (const zsim::StateError&) {
                return {};
            }
        });
    }
} g_install;

}  // namespace

void RegisterBus(const std::vector<zsim::Connection>& connections, BusFactory factory) {
    Buses& b = AllBuses();
    std::lock_guard lock(b.mutex);
    b.factories.emplace_back(connections, std::move(factory));
}

// Both USB speeds share the same ids, so a driver cannot tell them apart by these.
std::vector<std::wstring> HardwareIds(zsim::Connection connection) {
    switch (connection) {
    case zsim::Connection::Isa: return {L"ROOT\\ZELKCARD"};
    case zsim::Connection::AmccPci:
        return {L"PCI\\VEN_10E8&DEV_8082&SUBSYS_00000000&REV_00", L"PCI\\VEN_10E8&DEV_8082"};
    case zsim::Connection::SecondPci: return {L"PCI\\VEN_5A4B&DEV_0002&REV_00", L"PCI\\VEN_5A4B&DEV_0002"};
    case zsim::Connection::UsbFull:
    case zsim::Connection::UsbHigh: return {L"USB\\VID_5A4B&PID_0001&REV_0100", L"USB\\VID_5A4B&PID_0001"};
    }
    return {};
}

std::vector<std::wstring> AnyConnectionIds() {
    std::vector<std::wstring> ids;
    // Takes the last id of each connection, the plain form. The two USB speeds give the same one,
    // so five connections yield four ids.
    for (zsim::Connection c : {zsim::Connection::UsbFull, zsim::Connection::UsbHigh, zsim::Connection::Isa,
                               zsim::Connection::AmccPci, zsim::Connection::SecondPci})
        if (std::find(ids.begin(), ids.end(), HardwareIds(c).back()) == ids.end()) ids.push_back(HardwareIds(c).back());
    return ids;
}

nt::Machine KernelMachine(const zsim::MachineDesc& machine) {
    nt::Machine out;
    out.source = machine.source;
    for (const zsim::DeviceDesc& device : machine.devices) {
        nt::MachineDevice entry{RecordOf(device), {}};
        // The factory is looked up here, not when the bus is made, so one registered after this
        // call has no effect on this machine. Without a factory, makeBus stays empty.
        if (BusFactory factory = FactoryFor(device.connection))
            entry.makeBus = [factory, device] { return factory(device); };
        out.devices.push_back(std::move(entry));
    }
    return out;
}

void BootMachine(const zsim::MachineDesc& machine) { nt::BootKernel(KernelMachine(machine)); }

}  // namespace zmachine
