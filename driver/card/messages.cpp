// The message table of zelkcard: the event-log texts of its message ids.
#include "driver/card/card.h"

namespace zcard {

namespace {

// Every text ends with a carriage return and line feed.
constexpr nt::MESSAGE_TEXT kMessages[] = {
    {0x40050011, "Device address translation for %1. Extra: address, mapped address.\r\n"},
    {0x80050006,
     "DMA transfer is not complete but a non-end of block interrupt has occured; ignored. Extra: uIntCsr,0\r\n"},
    {0xC0050001, "Zelk DV_CSR read 0x00 in character interrupt; powered down while in use? Extra: uIntCsr,0\r\n"},
    {0xC0050003, "The driver is in character mode, but a DMA mode interrupt request was made. Extra: uIntCsr,0\r\n"},
    {0xC0050004,
     "The Zelk send Esc (0x9b) but the driver failed to read a correct DMA request header. Extra: uIntCsr,0\r\n"},
    {0xC0050007, "A bus error was flagged by the AMCC chip. DMA transfer aborted. Extra: uIntCsr,0\r\n"},
    {0xC0050008, "We are in an unknown driver mode (Circular DMA?). DMA aborted. Extra: uIntCsr, dwDMAFlag\r\n"},
    {0xC0050009, "Timed out waiting for transfer end in StopDMA. Extra: FIFOFLGS\r\n"},
    {0xC005000A,
     "DMA done flag did not come up in a reasonable time when <=16 bytes from transfer end. Extra: uIntCsr, "
     "DV_DMA\r\n"},
    {0xC005000B, "Both DMA channel 1 and 3 were selected. Check the interface card jumper settings. Extra: DV_SW\r\n"},
    {0xC005000C, "Impossible interrupt set. Check the interface card jumper settings. Extra: DV_SW\r\n"},
    {0xC005000F, "Failed to map io to memory for %1. Extra: address, mapped address.\r\n"},
    {0xC0050012, "Zelk state bad in character interrupt, powered-down BravaZelk?\r\n"},
    {0xC0050013, "PnP Start device command passed down to the bus driver failed\r\n"},
    {0xC0050014, "Failed to find ISA interface card, check the interface card jumpers. Extra: Address used\r\n"},
    {0xC0050015, "Failed to find read device property (IoGetDeviceProperty). Extra: NT Status code\r\n"},
    {0xC0050016, "PnP Filter resources command passed down to the bus driver failed. Extra: NT Status code\r\n"},
    {0xC0050017,
     "Failed to find ISA interface card address in configuration, try re-installing device. Extra: Resource count\r\n"},
    {0xC0050018, "Failed to read or set up resources in filtering - contact Kiv or try re-installing device.\r\n"},
    {0xC0050019, "Failed to read resources to start device - contact Kiv or re-install.\r\n"},
    {0xC005001A, "Failed to allocate memory or to handle resources required. Extra is error ID\r\n"},
    {0xC005001B, "IoConnectInterrupt failed - bad interrupt setup?  Extra: IRQVector, IRQLevel\r\n"},
    {0xC005001C,
     "Failed to carry out DMA, mapped physical address not in 32-bit range. Extra: address hi, address lo.\r\n"},
};

}  // namespace

// Hands out a view of the constant array itself, so nothing is copied and the span stays valid as
// long as the driver is loaded. The ids run in ascending order but with gaps, so an entry has to
// be found by its id and not by using the low word as an index. The top two bits of an id give the
// severity: 0x40050011 is informational, 0x80050006 a warning, and those starting with 0xC are
// errors. The low 16 bits differ in every entry, across severities too. The words after "Extra:"
// name the values logged along with the text, in order.
std::span<const nt::MESSAGE_TEXT> MessageTable() { return kMessages; }

}  // namespace zcard
