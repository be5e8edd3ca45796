// The driver names the interface registers on its own; the simulated cards name the same ones
// for their side. Both must give each register and bit the same value.
#include <gtest/gtest.h>

#include "driver/card/regs_interface.h"
#include "platform/sim/card/internal.h"

namespace {

struct Same {
    const char* name;
    int driver, sim;
};

TEST(CardRegisters, DriverAndSimulatedCardsAgree) {
    const Same table[] = {
        {"data", zcard::kData, zsim::card::kData},
        {"DV_CSR", zcard::kCsr, zsim::card::kCsr},
        {"type", zcard::kType, zsim::card::kType},
        {"address high", zcard::kAddrHigh, zsim::card::kAddrHigh},
        {"debug data", zcard::kDebugData, zsim::card::kStdData},
        {"Plus status", zcard::kPlusStatus, zsim::card::kPlusStatus},
        {"input", zcard::kInput, zsim::card::kInput},
        {"DV_CSR input", zcard::kCsrInput, zsim::card::kCsrInput},
        {"DV_CSR output", zcard::kCsrOutput, zsim::card::kCsrOutput},
        {"DV_CSR DMA done", zcard::kCsrDmaDone, zsim::card::kCsrDmaDone},
        {"DV_CSR acknowledge", zcard::kCsrAck, zsim::card::kCsrAck},
        {"DV_CSR enables", zcard::kCsrEnables, zsim::card::kCsrEnables},
        {"DV_CSR end of block", zcard::kCsrEndOfBlock, zsim::card::kCsrIdle},
        {"DV_CSR enables written", zcard::kCsrOutputIrq | zcard::kCsrInputIrq, zsim::card::kCsrEnables},
    };
    for (const Same& s : table) EXPECT_EQ(s.driver, s.sim) << s.name;
}

}  // namespace
