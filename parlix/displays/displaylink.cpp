/*
 * Keeps a plain pointer to the current display link, and implements a link over the Zk host calls.
 * The memory size is cached and queried only while the link is quiet. Setting a link returns the
 * previous one, so a caller can put it back.
 */
#include "parlix/displays/displaylink.h"

#include "library/include/zkapi.h"

#include <limits>

namespace {

CDisplayLink* g_link = nullptr;

}  // namespace

bool CDisplayLink::TrafficQuiet() { return !CharsWaiting() && ReplyWaitOver(); }

int32_t CDisplayLink::UserMemorySize(bool bRequery) {
    const bool known = m_memorySize >= 0;
    if ((known && !bRequery) || !TrafficQuiet()) return m_memorySize;
    // A failed query stores a negative status, which counts as unknown, so the next call on a
    // quiet link asks again.
    m_memorySize = QueryMemorySize();
    return m_memorySize;
}

CDisplayLink* GetDisplayLink() { return g_link; }

CDisplayLink* SetDisplayLink(CDisplayLink* link) {
    CDisplayLink* previous = g_link;
    g_link = link;
    return previous;
}

ZkStatus CZkDisplayLink::ReadMemory(void* buffer, uint32_t bytes, uint32_t address) {
    return ZkToHost(m_hand(), buffer, bytes, address, 0);
}

bool CZkDisplayLink::CharsWaiting() { return ZkCharCount(m_hand()) > 0; }

int32_t CZkDisplayLink::QueryMemorySize() {
    uint32_t size = 0;
    const ZkStatus status = ZkGetUserMemorySize(m_hand(), &size);
    if (status < 0) return status;
    // Sizes above 2147483647 are capped, as they would otherwise turn negative and pass for an
    // error.
    constexpr uint32_t kLargest = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(size > kLargest ? kLargest : size);
}
