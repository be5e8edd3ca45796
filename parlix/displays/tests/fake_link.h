// A display link over memory of the test's own: it keeps every read and memory-size question,
// refuses reads past the end of its memory as the device does, and lets a test set the
// terminal's traffic, the abort key and failures.
#pragma once

#include "parlix/displays/displaylink.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

struct Read {
    uint32_t address;
    uint32_t bytes;
    bool operator==(const Read&) const = default;
};

class FakeLink : public CDisplayLink {
public:
    ZkStatus ReadMemory(void* buffer, uint32_t bytes, uint32_t address) override {
        reads.push_back({address, bytes});
        if (failingRead && reads.size() == *failingRead) return failure;
        if (uint64_t{address} + bytes > memory.size()) return ZK_ERR_TRANSFER;
        std::memcpy(buffer, memory.data() + address, bytes);
        return ZK_OK;
    }
    bool CharsWaiting() override { return charsWaiting; }
    bool ReplyWaitOver() override { return replyWaitOver; }
    bool UserAbort() override { return abortAfterReads && reads.size() >= *abortAfterReads; }

    // Stores values of one element type from byte `address` on, growing the memory as needed.
    template <class T>
    void Store(uint32_t address, const std::vector<T>& values) {
        const size_t end = address + values.size() * sizeof(T);
        if (memory.size() < end) memory.resize(end);
        std::memcpy(memory.data() + address, values.data(), values.size() * sizeof(T));
    }

    std::vector<uint8_t> memory;
    std::vector<Read> reads;
    std::optional<size_t> failingRead;  // this read (counting from 1) fails
    ZkStatus failure = ZK_ERR_NOT_CONNECTED;
    std::optional<size_t> abortAfterReads;
    bool charsWaiting = false;
    bool replyWaitOver = true;
    int32_t reportedSize = 40000;  // the device's answer to the size question
    int queries = 0;

protected:
    int32_t QueryMemorySize() override {
        ++queries;
        return reportedSize;
    }
};

// Puts a link in use for its lifetime.
class UsingLink {
public:
    explicit UsingLink(CDisplayLink* link) : m_previous(SetDisplayLink(link)) {}
    ~UsingLink() { SetDisplayLink(m_previous); }
    UsingLink(const UsingLink&) = delete;
    UsingLink& operator=(const UsingLink&) = delete;

private:
    CDisplayLink* m_previous;
};
