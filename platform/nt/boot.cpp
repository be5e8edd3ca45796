#include "platform/nt/boot.h"
#include "platform/nt/hal.h"

#include "platform/nt/internal.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nt {

namespace {

struct LoadedDriver {
    DRIVER_OBJECT* object = nullptr;
    bool failed = false;  // its entry failed: its devices stay without a driver
};

struct BootState {
    std::mutex mutex;
    std::vector<DriverRegistration> drivers;
    MachineProvider provider;
    bool booted = false;
    bool failed = false;  // the machine could not be used
    // What the devices were made from, kept while they live: the bus sides may refer to what
    // their factories hold.
    Machine machine;
    std::map<std::wstring, LoadedDriver> loaded;
};

BootState& State() { return detail::KernelState<BootState>(); }

// As Plug and Play matches: the first of the device's ids that a driver serves decides, and
// of the drivers serving it the one registered last.
const DriverRegistration* DriverFor(const BootState& s, const PhysicalDevice& device) {
    for (const std::wstring& id : device.hardwareIds)
        for (auto it = s.drivers.rbegin(); it != s.drivers.rend(); ++it)
            if (std::find(it->hardwareIds.begin(), it->hardwareIds.end(), id) != it->hardwareIds.end()) return &*it;
    return nullptr;
}

DRIVER_OBJECT* LoadDriver(BootState& s, const DriverRegistration& registration) {
    LoadedDriver& driver = s.loaded[registration.name];
    if (driver.failed) return nullptr;
    if (driver.object) return driver.object;
    auto* object = new DRIVER_OBJECT{};
    object->DriverName = L"\\Driver\\" + registration.name;
    object->DriverExtension = new DRIVER_EXTENSION{};
    for (auto& entry : object->MajorFunction) entry = detail::InvalidDeviceRequest;
    NTSTATUS status =
        registration.entry(object, L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + registration.name);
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

// The bus side of every device is made before any driver sees one, so a device whose
// hardware cannot be made keeps the whole machine from booting: nothing opens from half of it.
// Returns what failed, or nothing.
std::optional<std::string> BootLocked(BootState& s, const Machine& machine) {
    s.machine = machine;
    std::vector<std::unique_ptr<BusDevice>> hardware;
    for (const MachineDevice& device : s.machine.devices) {
        try {
            hardware.push_back(device.makeBus ? device.makeBus() : nullptr);
        } catch (const std::exception& e) {
            std::string why = machine.source + ": device " + std::to_string(device.record.number) + ": " + e.what();
            hardware.clear();
            s.machine = Machine{};
            return why;
        }
    }
    s.booted = true;
    for (size_t i = 0; i < s.machine.devices.size(); ++i) {
        const PhysicalDevice& record = s.machine.devices[i].record;
        DEVICE_OBJECT* pdo = detail::CreatePhysicalDevice(record, std::move(hardware[i]));
        const DriverRegistration* registration = DriverFor(s, record);
        if (registration == nullptr) continue;
        DRIVER_OBJECT* driver = LoadDriver(s, *registration);
        if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) continue;
        NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
        if (!NT_SUCCESS(status) || pdo->AttachedDevice == nullptr) continue;
        // A device whose start fails is removed again, as Plug and Play does.
        if (!NT_SUCCESS(PnpStartDevice(record.number))) PnpSendRequest(record.number, IRP_MN_REMOVE_DEVICE);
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

void SetMachineProvider(MachineProvider provider) {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    s.provider = std::move(provider);
}

bool EnsureKernelBooted() {
    BootState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.booted) return true;
    if (s.failed) return false;
    std::optional<std::string> failure;
    try {
        failure = BootLocked(s, s.provider ? s.provider() : Machine{});
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) Refuse(s, *failure);
    return !failure;
}

void BootKernel(const Machine& machine) {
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
    s.machine = Machine{};
    s.booted = false;
    s.failed = false;
}

}  // namespace nt
