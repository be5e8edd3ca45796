// The message table of zelkusb: the event-log texts of its message ids, the common service's
// among them.
#include "driver/usb/usb.h"

namespace zusb {

namespace {

// Every text ends with a carriage return and line feed.
constexpr nt::MESSAGE_TEXT kMessages[] = {
    {0xC0050001, "IoCreateDevice failed in AddDevice. Extra: status,0\r\n"},
    {0xC0050003, "The driver association with a device name failed. Extra: status, 0\r\n"},
    {0xC0050004, "The Zelk sent Esc but the driver failed to read a correct DMA request. Extra: count,0\r\n"},
    {0xC0050006, "The Zelk interface style in the configuration descriptor was illegal. Extra: style, 0\r\n"},
    {0xC0050007, "A memory allocation needed to start the Zelk device failed. Extra: size, 0\r\n"},
    {0xC005000B, "A get descriptor / set configuration call needed to start the device failed. Extra: status, 0\r\n"},
    {0xC005000C, "Parsing the configuration descriptor to start the Zelk device failed. Extra: 0, 0\r\n"},
    {0xC005000D, "The number of endpoints available is not a legal value. Extra: endpoints, 0\r\n"},
    {0xC005000E, "Failed to clear saved errors on endpoints. Extra: status, 0\r\n"},
    {0xC0050010, "A memory allocation needed to create the Zelk device failed. Extra: size, 0\r\n"},
    {0xC0050011, "The Zelk device number specified was illegal. Extra: number, 0\r\n"},
};

}  // namespace

std::span<const nt::MESSAGE_TEXT> MessageTable() { return kMessages; }

}  // namespace zusb
