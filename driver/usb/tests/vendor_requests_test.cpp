// The driver names the firmware's vendor requests on its own; the simulated USB device names the
// same ones for its side. Both must give each request and status value the same number.
#include <gtest/gtest.h>

#include "driver/usb/vendor_requests.h"
#include "sim/usb/descriptors.h"

namespace {

struct Same {
    const char* name;
    uint32_t driver, sim;
};

TEST(VendorRequests, DriverAndSimulatedDeviceAgree) {
    namespace d = zusb::vendor;
    namespace s = zsim::usb::vendor;
    const Same table[] = {
        {"status", d::kStatus, s::kStatus},
        {"set address", d::kSetAddress, s::kSetAddress},
        {"self test", d::kSelfTest, s::kSelfTest},
        {"set mask", d::kSetMask, s::kSetMask},
        {"set default", d::kSetDefault, s::kSetDefault},
        {"peek", d::kPeek, s::kPeek},
        {"poke", d::kPoke, s::kPoke},
        {"data ramp", d::kRampData, s::kRampData},
        {"address ramp", d::kRampAddress, s::kRampAddress},
        {"set repeat", d::kSetRepeat, s::kSetRepeat},
        {"set size", d::kSetSize, s::kSetSize},
        {"debug value", d::kDebugValue, s::kDebugValue},
        {"characters", d::kCharacters, s::kCharacters},
        {"busy", d::kStateBusy, zsim::usb::kStatusBusy},
    };
    for (const Same& x : table) EXPECT_EQ(x.driver, x.sim) << x.name;
}

}  // namespace
