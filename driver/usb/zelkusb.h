// zelkusb: the driver of the USB models. It joins the device stack above the USB bus, serves
// the common device-control interface through its three pipelines and answers Plug and Play
// and power requests.
#pragma once

#include "platform/nt/nt.h"

#include <cstdint>
#include <string>

namespace zusb {

constexpr uint32_t kDriverVersion = 0x02020051;
constexpr uint32_t kTransferFlags = 0x192;
constexpr uint32_t kTransferFlagUsb2 = 0x008;

// Event-log message ids of this driver (the common service writes its own).
constexpr uint32_t kEventBadInterfaceStyle = 0xC0050006;
constexpr uint32_t kEventNoMemory = 0xC0050007;
constexpr uint32_t kEventStartRequestFailed = 0xC005000B;
constexpr uint32_t kEventParseFailed = 0xC005000C;
constexpr uint32_t kEventBadEndpointCount = 0xC005000D;

nt::NTSTATUS DriverEntry(nt::DRIVER_OBJECT* driver, const std::wstring& registryPath);

}  // namespace zusb
