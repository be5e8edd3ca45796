#include "parlix/displays/graphinfo.h"

#include "parlix/displays/displaylink.h"
#include "parlix/setup/resfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The window when the device does not say how much memory it has.
constexpr int32_t kFallbackMemory = 1000;

bool KnownType(int32_t type) { return type == DISPTYPE_LONG || type == DISPTYPE_WORD || type == DISPTYPE_BYTE; }

}  // namespace

TGraphInfo::TGraphInfo() : TGraphInfo(DISPMODE_GRAPH) {}

TGraphInfo::TGraphInfo(int32_t mode)
    : eDispMode(mode),
      eDispType(DISPTYPE_WORD),
      bXAxis(1),
      bYAxis(1),
      bSigned(1),
      lStAddr(0),
      lFnAddr(1000),
      lMaxAddr(40000),
      dYTop(32767.0),
      dYBot(-32768.0),
      bDecDisp(1),
      reserved{} {}

int32_t TGraphInfo::ElementSizeOf(int32_t type) {
    switch (type) {
    case DISPTYPE_LONG: return 4;
    case DISPTYPE_BYTE: return 1;
    default: return 2;
    }
}

int32_t TGraphInfo::ElementCount() const {
    const int64_t span = int64_t{lFnAddr} - lStAddr;
    return span > 0 ? static_cast<int32_t>(span / ElementSize()) : 0;
}

void TGraphInfo::LearnMemorySize(bool bRequery) {
    if (!bRequery && lMaxAddr >= 0) return;
    CDisplayLink* link = GetDisplayLink();
    const int32_t size = link ? link->UserMemorySize(bRequery) : ZK_ERR_NOT_POSSIBLE;
    lMaxAddr = size >= 0 ? size : kFallbackMemory;
}

// Spans in 64 bits: a window read from a file may cover the whole 32-bit range.
bool TGraphInfo::ClampWindow(int64_t start, int64_t end, bool bRequery) {
    LearnMemorySize(bRequery);
    const int64_t max = lMaxAddr;
    const int64_t e = ElementSize();
    const int64_t lastWhole = max - max % e;
    int64_t span = end - start;
    if (span < 2 * e) {
        span = 2 * e;
        end = start + span;
    }
    if (end > max) {
        // Moved back to end on the last whole element, one element longer than before.
        end = lastWhole;
        start = end - span - e;
    }
    start = std::max<int64_t>(start, 0);
    // A window that lay below address 0 keeps its two elements.
    if (end - start < 2 * e) end = std::min(start + 2 * e, lastWhole);
    const bool changed = start != lStAddr || end != lFnAddr;
    lStAddr = static_cast<int32_t>(start);
    lFnAddr = static_cast<int32_t>(end);
    return changed;
}

bool TGraphInfo::ClampRange(bool bRequery) { return ClampWindow(lStAddr, lFnAddr, bRequery); }

bool TGraphInfo::Zoom(bool bReduce) {
    LearnMemorySize(false);
    const int64_t st = lStAddr;
    const int64_t fn = lFnAddr;
    int64_t end;
    if (bReduce)
        end = fn - st < (lMaxAddr - st) / 2 ? 2 * fn - st : lMaxAddr;
    else
        end = fn - (fn - st) / 2;
    return ClampWindow(st, end, false);
}

bool TGraphInfo::SetDataType(int32_t type) {
    eDispType = type;
    return ClampRange(true);
}

double TGraphInfo::MaxValueOf(int32_t type, bool bSigned) {
    switch (type) {
    case DISPTYPE_LONG: return bSigned ? 2147483647.0 : 4294967295.0;
    case DISPTYPE_WORD: return bSigned ? 32767.0 : 65535.0;
    default: return bSigned ? 127.0 : 255.0;
    }
}

double TGraphInfo::MinValue() const {
    if (!bSigned) return 0.0;
    switch (eDispType) {
    case DISPTYPE_LONG: return -2147483648.0;
    case DISPTYPE_WORD: return -32768.0;
    default: return -128.0;
    }
}

void TGraphInfo::SaveToNode(CResNode& node) const {
    node.PutInt("eDispMode", eDispMode);
    node.PutInt("eDispType", eDispType);
    node.SetBool("bXAxis", bXAxis != 0);
    node.SetBool("bYAxis", bYAxis != 0);
    node.SetBool("bSigned", bSigned != 0);
    node.PutInt("lStAddr", lStAddr);
    node.PutInt("lFnAddr", lFnAddr);
    node.PutInt("lMaxAddr", lMaxAddr);
    node.SetDouble("dYTop", dYTop);
    node.SetDouble("dYBot", dYBot);
    node.SetBool("bDecDisp", bDecDisp != 0);
}

void TGraphInfo::LoadFromNode(CResNode& node, int32_t mode) {
    eDispMode = mode;
    if (node.GetInt("eDispMode", 0) != mode) return;
    eDispType = node.GetInt("eDispType", 0);
    bXAxis = node.GetBool("bXAxis", bXAxis != 0);
    bYAxis = node.GetBool("bYAxis", bYAxis != 0);
    bSigned = node.GetBool("bSigned", bSigned != 0);
    lStAddr = node.GetInt("lStAddr", lStAddr);
    lFnAddr = node.GetInt("lFnAddr", lFnAddr);
    dYTop = node.GetDouble("dYTop", dYTop);
    dYBot = node.GetDouble("dYBot", dYBot);
    bDecDisp = node.GetBool("bDecDisp", bDecDisp != 0);
    std::memset(reserved, 0, sizeof reserved);

    // The drawing turns the range into pixels and whole numbers: a range no dialog or scroll
    // can give (more than a type's span beyond the type's values) is not kept.
    const double typeSpan = MaxValue() - MinValue();
    const bool drawable =
        KnownType(eDispType) && dYBot < dYTop && dYBot >= MinValue() - typeSpan && dYTop <= MaxValue() + typeSpan;
    // A numeric view shows no value range: its window and type are kept whatever range the file
    // holds, and the range falls back to the type's values.
    if (!drawable && mode == DISPMODE_NUMERIC && KnownType(eDispType)) {
        dYTop = MaxValue();
        dYBot = MinValue();
    } else if (!drawable) {
        const int32_t memory = lMaxAddr;
        *this = TGraphInfo(mode);
        lMaxAddr = memory;
    }
}
