// The ISA card's own registers, after the interface's (interface.h): the probe, the newer
// card's set-up, the switches and the card control register.
#pragma once

#include <array>
#include <cstdint>

namespace zhw::isa {

// Register numbers.
constexpr int kProbe = 12;     // write kProbeStart
constexpr int kNewer = 13;     // the newer card's answer and its set-up sequence
constexpr int kSwitches = 14;  // DV_SW; in the probe: its latch

// DV_DMA (kCardControl) as written.
constexpr uint8_t kDmaRequest = 0x01;  // the device may ask the channel for a byte
constexpr uint8_t kToDevice = 0x02;
constexpr uint8_t kLastChunk = 0x04;  // older card
constexpr uint8_t kGate = 0x08;       // the card's interrupt reaches the line
constexpr uint8_t kDmaMode = 0x10;    // the open block moves through the DMA channel
constexpr uint8_t kDmaIrq = 0x40;     // interrupt at the channel's terminal count or the block's end
constexpr uint8_t kForce = 0x80;      // older card: force the interrupt (the newer card gets it with its block enables)
// A block's chunk: request, gate, DMA mode and its interrupt; on the first chunk the newer card
// is routed with kNewerFirst before.
constexpr uint8_t kBlockEnables = kDmaRequest | kGate | kDmaMode | kDmaIrq;
constexpr uint8_t kNewerFirst = kGate | kDmaMode;
constexpr uint8_t kNewerBlock = kBlockEnables | kForce;
// What the interrupt routine leaves on the newer card while a block runs: request and
// interrupt masked.
constexpr uint8_t kMaskedWhileBlock = static_cast<uint8_t>(~(kDmaRequest | kDmaIrq));
// Older card: the re-arm that raises the interrupt the DMA done already gave.
constexpr uint8_t kForceDone = kForce | kDmaIrq | kGate;

// DV_DMA as read.
constexpr uint8_t kDmaIrqPending = 0x40;
constexpr uint8_t kDmaDone = 0x80;  // newer card: the block is done; older card: the line is up

// DV_SW: the DMA channel and interrupt switches.
constexpr uint8_t kSwitchChannel = 0x30, kSwitchChannel1 = 0x20, kSwitchChannel3 = 0x10;
constexpr uint8_t kSwitchIrq = 0x0F, kSwitchIrq9 = 0x0E, kSwitchIrq3 = 0x0D, kSwitchIrq4 = 0x0B, kSwitchIrq5 = 0x07;

// The probe: kProbeStart to kProbe, kProbeLatchA to DV_SW, kProbeArm to DV_DMA; the card answers
// kProbeAnswerA, then (kProbeLatchB to DV_SW) kProbeAnswerB, both under kProbeMask. DV_DMA
// must read 0 under kIdleMask before.
constexpr uint8_t kProbeStart = 3, kProbeLatchA = 0x78, kProbeLatchB = 0x70, kProbeArm = 0x05;
constexpr uint8_t kIdleMask = 0xCF, kProbeMask = 0x4F, kProbeAnswerA = 0x05, kProbeAnswerB = 0x04;
// The newer card answers kNewerAnswer under kNewerMask, and takes its set-up sequence.
constexpr uint8_t kNewerMask = 0xAF, kNewerAnswer = 0xA1;
constexpr std::array<uint8_t, 6> kNewerSetup{1, 3, 7, 9, 1, 5};

}  // namespace zhw::isa
