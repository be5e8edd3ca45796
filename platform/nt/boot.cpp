#include "platform/nt/boot.h"
#include "platform/nt/hal.h"

#include "platform/nt/internal.h"

#include <cstdio>
#include <mutex>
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

void BootLocked(BootState& s, const zsim::MachineDesc& machine) {
    s.machine = machine;
    s.booted = true;
    for (const zsim::DeviceDesc& desc : s.machine.devices) {
        auto bus = ServingLast(s.buses, desc.connection, BusKinds);
        DEVICE_OBJECT* pdo = detail::CreatePhysicalDevice(&desc, bus ? bus->second(desc) : nullptr);
        const DriverRegistration* registration = ServingLast(s.drivers, desc.connection, DriverKinds);
        if (registration == nullptr) continue;
        DRIVER_OBJECT* driver = LoadDriver(s, *registration);
        if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) continue;
        NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
        if (!NT_SUCCESS(status) || pdo->AttachedDevice == nullptr) continue;
        // A device whose start fails is removed again, as Plug and Play does.
        if (!NT_SUCCESS(PnpStartDevice(desc.number))) PnpSendRequest(desc.number, IRP_MN_REMOVE_DEVICE);
    }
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
    try {
        BootLocked(s, zsim::currentMachine());
        return true;
    } catch (const zsim::MachineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        s.failed = true;
        return false;
    }
}

void BootKernel(const zsim::MachineDesc& machine) {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.booted) KernelCheckFailed("BootKernel while the kernel runs");
    s.failed = false;
    BootLocked(s, machine);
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
