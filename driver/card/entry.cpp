// Driver entry and what the card puts behind the common device-control service.
#include "driver/card/card.h"
#include "driver/card/zelkcard.h"

namespace zcard {

using namespace nt;
using namespace zdrv;

// The zcard:: qualifier is needed in these forwards: inside a member, the plain name finds the
// member itself and not the free function that takes the card.
void CardTransport::UpdateInterruptEnables() { zcard::UpdateInterruptEnables(m_card); }
void CardTransport::ResetInterface() { zcard::ResetInterface(m_card); }
void CardTransport::ResetIfNeeded(bool ringCondition) { zcard::ResetIfNeeded(m_card, ringCondition); }
// Passing false leaves the ring counts out of the decision, so characters still waiting in a ring
// don't force a reset.
void CardTransport::CheckState() { zcard::ResetIfNeeded(m_card, false); }
void CardTransport::ResetWithRings() { ResetClearingRings(&m_card->common); }

// The reset runs before the lock is taken because it sleeps and takes the same lock itself. The
// mode must then be character, or UpdateInterruptEnables returns without enabling anything.
void CardTransport::ResumeAfterDroppedHold() {
    zcard::ResetInterface(m_card);
    KIRQL old;
    KeAcquireSpinLock(Lock(m_card), &old);
    m_card->common.dwDMAFlag = kModeCharacter;
    zcard::UpdateInterruptEnables(m_card);
    KeReleaseSpinLock(Lock(m_card), old);
}

uint32_t CardTransport::DriverVersion() { return IsIsa(m_card) ? 0x00020007 : 0x01020007; }

// The handshake sets zeroReply afresh, so the answer can change after a reset. The short-cycle and
// FIFO flags exclude each other, as one needs a PCI card and the other an ISA card.
uint32_t CardTransport::TransferFlags() {
    const CardExt* c = m_card;
    uint32_t flags = ZK_TF_BASE | ZK_TF_EVENTS;
    if (c->dmaInUse) flags |= ZK_TF_DMA;
    if (c->zeroReply) flags |= ZK_TF_MULTI_AREA | ZK_TF_CIRCULAR;
    if (!IsIsa(c) && c->shortCycle) flags |= ZK_TF_SHORT_CYCLE;
    if (IsSecondPci(c)) flags |= ZK_TF_SECOND_PCI;
    if (IsIsa(c) && c->newerIsaCard) flags |= ZK_TF_FIFO_CARD;
    return flags;
}

// Each address keeps only its low 32 bits, and one with bit 31 set comes out negative.
void CardTransport::Addresses(int32_t addresses[3]) {
    addresses[0] = static_cast<int32_t>(m_card->interfaceBase);
    addresses[1] = static_cast<int32_t>(m_card->controlPort);
    addresses[2] = static_cast<int32_t>(m_card->secondBase);
}

NTSTATUS CardTransport::ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
    return ServeCardCode(m_card, irp, code, buffer, in, out);
}

namespace {

void Unload(DRIVER_OBJECT*) {}

// No hardware is touched here; cards arrive later through AddDevice.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    IoSetMessageTable(driver, MessageTable());
    return STATUS_SUCCESS;
}

}  // namespace

DriverRegistration CardDriverRegistration() {
    return {L"zelkcard", {L"ROOT\\ZELKCARD", L"PCI\\VEN_10E8&DEV_8082", L"PCI\\VEN_5A4B&DEV_0002"}, DriverEntry};
}

}  // namespace zcard
