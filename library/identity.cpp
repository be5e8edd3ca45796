// Identity queries of an open device and the two process-level calls.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <sys/resource.h>

#include <cstring>
#include <cwchar>

namespace zk {
namespace {

constexpr uint32_t kLibVersion = (1u << 24) | (0u << 16) | 1u;

const wchar_t* ModelName(int16_t model, bool brava3A) {
    switch (model) {
    case ZK_TYPE_STD: return L"Std Zelk";
    case ZK_TYPE_PLUS: return L"Zelkplus";
    case ZK_TYPE_LUMO1: return L"lumoZelk";
    case ZK_TYPE_BRAVA1: return L"BravaZelk";
    case ZK_TYPE_LUMO2: return L"LumoZelk mk II";
    case ZK_TYPE_BRAVA2: return L"BravaZelk mk II";
    case ZK_TYPE_LUMO3: return L"LumoZelk-3";
    case ZK_TYPE_BRAVA3: return brava3A ? L"BravaZelk-3A" : L"BravaZelk-3";
    case ZK_TYPE_LUMO4: return L"LumoZelk-4";
    default: return L"Unknown";
    }
}

// A decimal number that may start with blanks and a sign and ends at the first other character.
int32_t LeadingNumber(const char* text) {
    while (*text == ' ') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// The revision a ";CLIST;" listing gives in its "RESET " line, major * 1000 + minor.
int32_t ListedMonitorRev(int16_t hand) {
    constexpr uint16_t kLine = 45;
    int32_t revision = 0;
    for (;;) {
        char line[kLine];
        const ZkStatus status = ZkGetString(hand, line, kLine);
        if (status != ZK_OK) return status;
        size_t length = std::strlen(line);
        if (std::strncmp(line, "RESET ", 6) == 0) {
            while (length > 6 && (line[length - 1] == ' ' || line[length - 1] == '\r')) line[--length] = '\0';
            char* text = line + 6;
            if (char* dot = std::strchr(text, '.')) {
                *dot = '\0';
                revision = LeadingNumber(dot + 1);
            }
            revision = static_cast<int32_t>(static_cast<uint32_t>(revision) +
                                            1000u * static_cast<uint32_t>(LeadingNumber(text)));
        }
        if (length < 3 && line[0] == ' ') return revision;
    }
}

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI uint32_t ZkInitLib() { return kLibVersion; }

// The nearest Linux meaning of the working-set range is the limit of lockable memory: locked
// pages count against the minimum working set, so minKB is the amount the process must be able
// to lock. The limit is only ever raised. There is no process to open, so result 1 never occurs.
ZKAPI int16_t ZkWorkingSet(uint32_t minKB, uint32_t maxKB) {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 2;
    if (minKB > maxKB) return 3;
    const rlim_t wanted = static_cast<rlim_t>(minKB) * 1024;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 3;
    }
    return 0;
}

ZKAPI ZkStatus ZkTypeOfZelk(int16_t hand) {
    const Slot* slot = SlotOf(hand);
    return slot == nullptr ? ZK_ERR_BAD_HANDLE : slot->asType.load();
}

ZKAPI ZkStatus ZkNameOfZelk(int16_t hand, wchar_t* text, uint16_t maxChars) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    // There is not even room for the terminator.
    if (maxChars == 0) return ZK_OK;
    if (text == nullptr) return ZK_ERR_BUFFER_SMALL;
    const bool brava3A = slot->asType == ZK_TYPE_BRAVA3 && ZkFirmwareCode(hand) == ZK_FW_BRAVA3A;
    const wchar_t* name = ModelName(slot->asType, brava3A);
    size_t length = std::wcslen(name);
    if (length > size_t{maxChars} - 1) length = size_t{maxChars} - 1;
    std::wmemcpy(text, name, length);
    text[length] = L'\0';
    return ZK_OK;
}

ZKAPI ZkStatus ZkFirmwareCode(int16_t hand) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (slot->asType < ZK_TYPE_BRAVA1) return ZK_FW_NONE;
    if (slot->asType < ZK_TYPE_BRAVA3) return static_cast<ZkStatus>(slot->asType - ZK_TYPE_BRAVA1);

    const ZkStatus status = ZkSendString(hand, ";INFO,S,36;");
    if (status != ZK_OK) return status;
    int32_t code = 0;
    // No answer, an unreadable one or a non-positive one: the plain BravaZelk-3 firmware.
    if (ZkLongsFromZelk(hand, &code, 1) != 1 || code <= 0) return ZK_FW_BRAVA3;
    return static_cast<ZkStatus>(code - 1);
}

ZKAPI int32_t ZkMonitorRev(int16_t hand) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;

    if (slot->asType >= ZK_TYPE_BRAVA2) {
        const ZkStatus status = ZkSendString(hand, "INFO,S,28;");
        if (status != ZK_OK) return status;
        int32_t revision = 0;
        const ZkStatus count = ZkLongsFromZelk(hand, &revision, 1);
        if (count <= 0) return count;
        return static_cast<int32_t>(static_cast<uint32_t>(slot->asType) * 10000u + static_cast<uint32_t>(revision));
    }
    const ZkStatus status = ZkSendString(hand, ";CLIST;");
    if (status != ZK_OK) return status;
    return ListedMonitorRev(hand);
}

ZKAPI ZkStatus ZkGetUserMemorySize(int16_t hand, uint32_t* size) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (size == nullptr) return ZK_ERR_BUFFER_SMALL;

    const bool standard = slot->asType == ZK_TYPE_STD;
    const ZkStatus status = ZkSendString(hand, standard ? "MEMTOP;" : "MEMTOP,?;");
    if (status != ZK_OK) return status;
    int32_t numbers[4] = {};
    const ZkStatus count = ZkLongsFromZelk(hand, numbers, 4);
    if (count < 0) return count;
    // A reply without a number gives no size; callers take a non-negative result as one.
    if (count == 0) return ZK_ERR_TIMEOUT;
    // The standard model answers with the top and the base of user memory.
    const uint32_t first = static_cast<uint32_t>(numbers[0]);
    *size = standard ? first - static_cast<uint32_t>(numbers[1]) : first;
    return ZK_OK;
}

ZKAPI ZkStatus ZkDriverType(int16_t hand) {
    const Slot* slot = OpenSlotOf(hand);
    return slot == nullptr ? g_lastDriverType.load() : slot->asDriverType.load();
}

ZKAPI int32_t ZkDriverVersion(int16_t hand) {
    const Slot* slot = OpenSlotOf(hand);
    return slot == nullptr ? g_lastDriverVersion.load() : slot->alDriverVersion.load();
}

ZKAPI int32_t ZkTransferFlags(int16_t hand) {
    const Slot* slot = SlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    ZkIoReply reply;
    const ZkStatus status = Request(*slot, CTL_TRANSFER_FLAGS, nullptr, 0, reply);
    if (status != ZK_OK) return status;
    uint32_t flags;
    std::memcpy(&flags, reply.data, sizeof flags);
    return static_cast<int32_t>(flags);
}

}  // extern "C"
