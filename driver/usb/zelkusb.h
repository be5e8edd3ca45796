// zelkusb: the driver of the USB models. It joins the device stack above the USB bus, serves
// the common device-control interface through its three pipelines and answers Plug and Play
// and power requests.
#pragma once

#include "contract/zkdefs.h"
#include "driver/common/zkdevice.h"
#include "platform/nt/boot.h"
#include "platform/nt/nt.h"

#include <cstdint>

namespace zusb {

constexpr uint32_t kDriverVersion = 0x02020051;
// Transfer flags at every speed; ZK_TF_USB2 is added at high speed.
constexpr uint32_t kTransferFlags = ZK_TF_BASE | ZK_TF_CIRCULAR | ZK_TF_EVENTS | ZK_TF_MULTI_AREA;

// The USB interface offers nothing beyond the common service.
constexpr zdrv::ZkCapabilities kUsbCapabilities{};

// Event-log message ids of this driver (the common service writes its own).
constexpr uint32_t kEventBadInterfaceStyle = 0xC0050006;
constexpr uint32_t kEventNoMemory = 0xC0050007;
constexpr uint32_t kEventStartRequestFailed = 0xC005000B;
constexpr uint32_t kEventParseFailed = 0xC005000C;
constexpr uint32_t kEventBadEndpointCount = 0xC005000D;

// The driver's registration for the USB full- and high-speed connections.
nt::DriverRegistration UsbDriverRegistration();

}  // namespace zusb
