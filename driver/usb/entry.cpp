// Driver entry and what the USB interface puts behind the common device-control service.
#include "driver/usb/usb.h"

namespace zusb {

uint32_t UsbTransport::TransferFlags() { return kTransferFlags | (x->highSpeed ? ZK_TF_USB2 : 0u); }

NTSTATUS UsbTransport::ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
    return ServeUsbCode(x, irp, code, buffer, in, out);
}

namespace {

// Every dispatch counts itself as outstanding while it runs.
template <PDRIVER_DISPATCH Serve>
NTSTATUS Counted(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    NTSTATUS status = Serve(device, irp);
    IoCountDown(x);
    return status;
}

NTSTATUS CountedClose(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    zdrv::CloseDevice(&x->common);
    // Every other request of the device (pipelines included) is back: only the base count and
    // this close remain.
    WaitIdle(x);
    Complete(irp, STATUS_SUCCESS);
    IoCountDown(x);
    return STATUS_SUCCESS;
}

void Unload(DRIVER_OBJECT*) {}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->MajorFunction[IRP_MJ_CREATE] = Counted<zdrv::DispatchCreate>;
    driver->MajorFunction[IRP_MJ_CLOSE] = CountedClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Counted<zdrv::DispatchControl>;
    driver->MajorFunction[IRP_MJ_READ] = zdrv::DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_WRITE] = zdrv::DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    IoSetMessageTable(driver, MessageTable());
    return STATUS_SUCCESS;
}

}  // namespace

DriverRegistration UsbDriverRegistration() { return {L"zelkusb", {L"USB\\VID_5A4B&PID_0001"}, DriverEntry}; }

}  // namespace zusb
