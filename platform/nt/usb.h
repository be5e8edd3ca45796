// USB bus interface: the internal device-control requests a USB function driver sends to the
// device below it (request blocks for descriptors, configuration, bulk and vendor transfers and
// pipe resets; the hub's port status and reset), the descriptor layouts and request builders,
// and the host controller that serves them in front of each USB function of the machine
// (usb_function.h).
//
// Every request block returns STATUS_PENDING and completes at DISPATCH_LEVEL, as a rule on the
// host controller's thread. A transfer sent with no spin lock held (from a DPC or from a
// dispatch routine at passive level), outside any completion routine, that the function can
// finish at once and that has no earlier transfer of its pipe before it completes before the
// send returns, on the sender's thread: a block's pieces then move without a thread hand-off
// each, and the descriptor, configuration and status requests of a start or a reset never
// wait for a host thread that a busy machine has not run. What such a transfer lets the function move next (a reply to
// the characters just sent, the request of a block) moves on the sender's thread too, after it. A transfer the function
// answers with NAK stays queued until the function can move it (the host thread sleeps until then) or its request is
// cancelled (IoCancelIrp completes it with STATUS_CANCELLED). Port requests complete at once.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/pnp.h"
#include "platform/nt/status.h"
#include "platform/nt/usb_function.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nt {

// ---- Internal device-control codes ----------------------------------------------------------

constexpr uint32_t IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, 0);
constexpr uint32_t IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_NEITHER, 0);
constexpr uint32_t IOCTL_INTERNAL_USB_GET_PORT_STATUS = CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_NEITHER, 0);

// Port status bits (GET_PORT_STATUS writes a ULONG through Argument1).
constexpr uint32_t USBD_PORT_ENABLED = 0x01;
constexpr uint32_t USBD_PORT_CONNECTED = 0x02;

// ---- Descriptors ----------------------------------------------------------------------------

constexpr uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr uint8_t USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
constexpr uint8_t USB_ENDPOINT_DIRECTION_MASK = 0x80;
constexpr uint8_t USB_ENDPOINT_TYPE_MASK = 0x03;

#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
    uint8_t bLength, bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
    uint16_t idVendor, idProduct, bcdDevice;
    uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
    uint8_t bLength, bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces, bConfigurationValue, iConfiguration, bmAttributes, MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
    uint8_t bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints;
    uint8_t bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
    uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// The interface descriptor in the first `length` bytes of a configuration descriptor (and
// within its wTotalLength) from `start` on that matches; -1 matches any value. Null when none
// does or the descriptors run past the bytes given.
const USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(const USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                                    size_t length, const void* start,
                                                                    int interfaceNumber, int alternateSetting,
                                                                    int interfaceClass, int interfaceSubClass,
                                                                    int interfaceProtocol);

// ---- Request blocks -------------------------------------------------------------------------

using USBD_STATUS = int32_t;
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_STALL_PID = Status(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = Status(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = Status(0xC0000900);
constexpr USBD_STATUS USBD_STATUS_CANCELED = Status(0xC0010000);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = Status(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = Status(0x80000300);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = Status(0x80000600);
constexpr bool USBD_SUCCESS(USBD_STATUS s) { return s >= 0; }

constexpr uint16_t URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr uint16_t URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr uint16_t URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr uint16_t URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr uint16_t URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x0030;

// TransferFlags
constexpr uint32_t USBD_TRANSFER_DIRECTION_OUT = 0;
constexpr uint32_t USBD_TRANSFER_DIRECTION_IN = 1;
constexpr uint32_t USBD_SHORT_TRANSFER_OK = 2;

using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;
using USBD_INTERFACE_HANDLE = void*;

enum USBD_PIPE_TYPE : uint32_t {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
};

constexpr uint32_t USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0x1000;
constexpr uint32_t kUsbMaxPipes = 16;      // pipes an interface information can hold
constexpr uint32_t kUsbMaxInterfaces = 4;  // interfaces one select-configuration can hold

struct USBD_PIPE_INFORMATION {
    uint16_t MaximumPacketSize;
    uint8_t EndpointAddress;
    uint8_t Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    uint32_t MaximumTransferSize;  // set by the driver before the request goes
    uint32_t PipeFlags;
};

struct USBD_INTERFACE_INFORMATION {
    uint16_t Length;  // bytes of this record
    uint8_t InterfaceNumber, AlternateSetting;
    uint8_t Class, SubClass, Protocol, Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    uint32_t NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[kUsbMaxPipes];  // NumberOfPipes in use, in endpoint order
};

struct USBD_INTERFACE_LIST_ENTRY {
    const USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;  // null ends the list
    USBD_INTERFACE_INFORMATION* Interface;                // set by the request builder
};

struct URB_HEADER {
    uint16_t Length;
    uint16_t Function;
    USBD_STATUS Status;
};

// Only the member of the header's function is meaningful.
struct URB {
    URB_HEADER UrbHeader;
    struct {
        const USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: deconfigure
        uint32_t ConfigurationLength;                                 // bytes valid at the descriptor
        USBD_CONFIGURATION_HANDLE ConfigurationHandle;
        uint32_t InterfaceCount;
        USBD_INTERFACE_INFORMATION Interface[kUsbMaxInterfaces];
    } UrbSelectConfiguration;
    struct {
        USBD_PIPE_HANDLE PipeHandle;
        uint32_t TransferFlags;
        uint32_t TransferBufferLength;  // bytes moved, on completion
        void* TransferBuffer;
    } UrbBulkOrInterruptTransfer;
    struct {
        uint32_t TransferFlags;
        uint32_t TransferBufferLength;
        void* TransferBuffer;
        uint8_t Index;
        uint8_t DescriptorType;
        uint16_t LanguageId;
    } UrbControlDescriptorRequest;
    struct {
        uint32_t TransferFlags;
        uint32_t TransferBufferLength;
        void* TransferBuffer;
        uint8_t Request;
        uint16_t Value;
        uint16_t Index;
    } UrbControlVendorClassRequest;
    struct {
        USBD_PIPE_HANDLE PipeHandle;
    } UrbPipeRequest;
};

void UsbBuildGetDescriptorRequest(URB* urb, uint8_t descriptorType, uint8_t index, uint16_t languageId, void* buffer,
                                  uint32_t length);
void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USBD_PIPE_HANDLE pipe, void* buffer, uint32_t length,
                                            uint32_t transferFlags);
// A vendor request to the device; `transferFlags` gives the direction (and short transfers).
void UsbBuildVendorRequest(URB* urb, uint32_t transferFlags, uint8_t request, uint16_t value, uint16_t index,
                           void* buffer, uint32_t length);
void UsbBuildResetPipeRequest(URB* urb, USBD_PIPE_HANDLE pipe);
// A deconfigure request (no configuration descriptor).
void UsbBuildSelectConfigurationRequest(URB* urb, const USB_CONFIGURATION_DESCRIPTOR* configuration);

// A select-configuration request from pool (tag "usbd", freed with ExFreePool) for the
// interfaces of `list`, whose entries it points at their interface information (pipes from the
// endpoint descriptors, maximum transfer size USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE). Null when an
// interface or its endpoints do not lie within the `length` bytes, there are too many of
// either, or pool runs out.
URB* USBD_CreateConfigurationRequestEx(const USB_CONFIGURATION_DESCRIPTOR* configuration, size_t length,
                                       USBD_INTERFACE_LIST_ENTRY* list);

// ---- Host controller -----------------------------------------------------------------------

// The bus side of a USB device of the machine: a host controller thread in front of its USB
// function, which it owns.
std::unique_ptr<BusDevice> CreateUsbHost(int number, std::unique_ptr<usb::Function> function);
// The USB function behind the host controller of that device number while the kernel runs, or
// null.
usb::Function* UsbFunctionOf(int number);
// Request blocks queued at the host controller of that device, not yet completed (tests).
size_t UsbRequestsQueued(int number);

}  // namespace nt
