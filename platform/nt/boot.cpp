#include "platform/nt/boot.h"
#include "platform/nt/hal.h"

#include "platform/nt/internal.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nt {

namespace {

struct LoadedDriver {
    DRIVER_OBJECT* object = nullptr;
    bool failed = false;  // its entry failed: its devices stay without a driver
};

struct BootState {
    std::mutex mutex;
    std::vector<DriverRegistration> drivers;
    std::vector<std::pair<std::vector<zsim::Connection>, BusFactory>> buses;
    bool booted = false;
    bool failed = false;  // the machine description could not be used
    zsim::MachineDesc machine;
    std::map<std::wstring, LoadedDriver> loaded;
};

BootState& State() {
    static BootState s;
    return s;
}

template <class Entry>
const Entry* ServingLast(const std::vector<Entry>& entries, zsim::Connection connection,
                         const std::vector<zsim::Connection>& (*kinds)(const Entry&)) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        for (zsim::Connection c : kinds(*it))
            if (c == connection) return &*it;
    return nullptr;
}

const std::vector<zsim::Connection>& DriverKinds(const DriverRegistration& r) { return r.connections; }
const std::vector<zsim::Connection>& BusKinds(const std::pair<std::vector<zsim::Connection>, BusFactory>& b) { return b.first; }

DRIVER_OBJECT* LoadDriver(BootState& s, const DriverRegistration& registration) {
    LoadedDriver& driver = s.loaded[registration.name];
    if (driver.failed) return nullptr;
    if (driver.object) return driver.object;
    auto* object = new DRIVER_OBJECT{};
    object->DriverName = L"\\Driver\\" + registration.name;
    object->DriverExtension = new DRIVER_EXTENSION{};
    for (auto& entry : object->MajorFunction) entry = detail::InvalidDeviceRequest;
    NTSTATUS status = registration.entry(object, L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + registration.name);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "zelk kernel: driver %s failed to load (status 0x%08X)\n",
                     detail::Narrow(registration.name).c_str(), static_cast<uint32_t>(status));
        delete object->DriverExtension;
        delete object;
        driver.failed = true;
        return nullptr;
    }
    driver.object = object;
    return object;
}

// The simulated hardware of every device is made before any driver sees one, so a device whose
// hardware cannot be made keeps the whole machine from booting: nothing opens from half of it.
// Returns what failed, or nothing.
std::optional<std::string> BootLocked(BootState& s, const zsim::MachineDesc& machine) {
    s.machine = machine;  // what the devices refer to
    std::vector<std::unique_ptr<BusDevice>> hardware;
    for (const zsim::DeviceDesc& desc : s.machine.devices) {
        auto bus = ServingLast(s.buses, desc.connection, BusKinds);
        try {
            hardware.push_back(bus ? bus->second(desc) : nullptr);
        } catch (const std::exception& e) {
            std::string why = machine.source + ": device " + std::to_string(desc.number) + ": " + e.what();
            hardware.clear();
            s.machine = zsim::MachineDesc{};
            return why;
        }
    }
    s.booted = true;
    for (size_t i = 0; i < s.machine.devices.size(); ++i) {
        const zsim::DeviceDesc& desc = s.machine.devices[i];
        DEVICE_OBJECT* pdo = detail::CreatePhysicalDevice(&desc, std::move(hardware[i]));
        const DriverRegistration* registration = ServingLast(s.drivers, desc.connection, DriverKinds);
        if (registration == nullptr) continue;
        DRIVER_OBJECT* driver = LoadDriver(s, *registration);
        if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) continue;
        NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
        if (!NT_SUCCESS(status) || pdo->AttachedDevice == nullptr) continue;
        // A device whose start fails is removed again, as Plug and Play does.
        if (!NT_SUCCESS(PnpStartDevice(desc.number))) PnpSendRequest(desc.number, IRP_MN_REMOVE_DEVICE);
    }
    return std::nullopt;
}

// A machine that cannot boot is said once, on stderr and in the event log; the kernel stays
// without devices.
void Refuse(BootState& s, const std::string& why) {
    WriteKernelEvent(kKernelEventSource, EVENT_MACHINE_REFUSED, STATUS_DEVICE_CONFIGURATION_ERROR, why);
    s.failed = true;
}

}  // namespace

void RegisterDriver(const DriverRegistration& registration) {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.drivers, [&](const DriverRegistration& r) { return r.name == registration.name; });
    s.drivers.push_back(registration);
}

void RegisterBus(const std::vector<zsim::Connection>& connections, BusFactory factory) {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    s.buses.emplace_back(connections, std::move(factory));
}

bool EnsureKernelBooted() {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.booted) return true;
    if (s.failed) return false;
    std::optional<std::string> failure;
    try {
        failure = BootLocked(s, zsim::currentMachine());
    } catch (const zsim::MachineError& e) {
        failure = e.what();
    }
    if (failure) Refuse(s, *failure);
    return !failure;
}

void BootKernel(const zsim::MachineDesc& machine) {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.booted) KernelCheckFailed("BootKernel while the kernel runs");
    s.failed = false;
    if (std::optional<std::string> failure = BootLocked(s, machine)) Refuse(s, *failure);
}

bool KernelBooted() {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    return s.booted;
}

void ShutdownKernel() {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    detail::CloseAllHandles();
    detail::DeletePhysicalDevices();
    for (auto& [name, driver] : s.loaded) {
        if (driver.object == nullptr) continue;
        if (driver.object->DriverUnload) driver.object->DriverUnload(driver.object);
        if (driver.object->DeviceObject != nullptr)
            KernelCheckFailed("driver " + detail::Narrow(name) + " still has device objects at unload");
        delete driver.object->DriverExtension;
        delete driver.object;
    }
    s.loaded.clear();
    detail::StopDpcThread();
    ResetHardwareServices();
    ClearEventLog();
    s.machine = zsim::MachineDesc{};
    s.booted = false;
    s.failed = false;
}

}  // namespace nt
