// What the data displays need of the program around them: reads of the device's user memory,
// its size, and whether the terminal's traffic allows a read now. The memory size is a text
// exchange with the device, so it is asked only while no characters wait and no reply is
// awaited, and kept between asks; otherwise a question's reply could be taken for the size.
#pragma once

#include "contract/zkdefs.h"

#include <cstdint>
#include <functional>

class CDisplayLink {
public:
    virtual ~CDisplayLink() = default;

    // `bytes` bytes of user memory from byte `address` into `buffer`: ZK_OK or a status.
    virtual ZkStatus ReadMemory(void* buffer, uint32_t bytes, uint32_t address) = 0;
    // The device has sent characters nobody has read yet.
    virtual bool CharsWaiting() = 0;
    // No reply to a command of the terminal is awaited.
    virtual bool ReplyWaitOver() = 0;
    // The user asks a long drawing to stop.
    virtual bool UserAbort() = 0;

    // Whether the displays may talk to the device now.
    bool TrafficQuiet();
    // The user memory size in bytes, or a negative status. The device is asked when nothing
    // is known yet or bRequery is set, and only while the traffic is quiet; else the size learnt
    // last is given. Nothing known (never asked, or the last ask failed) gives a negative status.
    int32_t UserMemorySize(bool bRequery);

protected:
    // Asks the device; sizes beyond 31 bits are given as 2147483647.
    virtual int32_t QueryMemorySize() = 0;

private:
    int32_t m_memorySize = ZK_ERR_NOT_POSSIBLE;
};

// The process's link, which the program sets once its device connection exists; null before.
CDisplayLink* GetDisplayLink();
// Returns the link it replaces.
CDisplayLink* SetDisplayLink(CDisplayLink* link);

// A link over an open device hand of the Zk library. The hand is fetched at every call, since a
// reconnect changes it. The program's frame overrides the reply wait and the abort key.
class CZkDisplayLink : public CDisplayLink {
public:
    explicit CZkDisplayLink(std::function<int16_t()> hand) : m_hand(std::move(hand)) {}

    ZkStatus ReadMemory(void* buffer, uint32_t bytes, uint32_t address) override;
    bool CharsWaiting() override;
    bool ReplyWaitOver() override { return true; }
    bool UserAbort() override { return false; }

protected:
    int32_t QueryMemorySize() override;

private:
    std::function<int16_t()> m_hand;
};
