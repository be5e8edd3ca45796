// TGraphInfo: the settings of one graph or numeric view of device memory: the byte window shown,
// how its bytes are read, the graph's value range and axes, the numeric view's number base. A
// plain value, copied whole between documents, views and dialogs; it keeps its window inside
// the device's user memory and is kept in the setup file as one element.
#pragma once

#include <cstdint>
#include <type_traits>

class CResNode;

constexpr int32_t DISPMODE_GRAPH = 0;
constexpr int32_t DISPMODE_NUMERIC = 1;

constexpr int32_t DISPTYPE_LONG = 0;  // 4 bytes
constexpr int32_t DISPTYPE_WORD = 1;  // 2 bytes
constexpr int32_t DISPTYPE_BYTE = 2;  // 1 byte

struct TGraphInfo {
    TGraphInfo();
    explicit TGraphInfo(int32_t mode);

    static int32_t ElementSizeOf(int32_t type);
    int32_t ElementSize() const { return ElementSizeOf(eDispType); }
    // Whole elements in the window; 0 for a window that ends before it starts.
    int32_t ElementCount() const;

    // Keeps the window inside the memory, at least two elements long and ending on a whole
    // element; with bRequery (or an unknown size) the memory size is asked of the display link
    // first. True when the window moved.
    bool ClampRange(bool bRequery);
    // bReduce doubles the span (shows more), otherwise it is halved; then clamped. True when
    // the window moved.
    bool Zoom(bool bReduce);
    bool SetDataType(int32_t type);

    static double MaxValueOf(int32_t type, bool bSigned);
    double MaxValue() const { return MaxValueOf(eDispType, bSigned != 0); }
    double MinValue() const;

    void SaveToNode(CResNode& node) const;
    // Reads back what a record of this mode saved; a record of the other mode is left alone,
    // and one that cannot be drawn (value range empty or far outside its type, unknown type)
    // gives the defaults with the memory size kept.
    void LoadFromNode(CResNode& node, int32_t mode);

    int32_t eDispMode;
    int32_t eDispType;
    uint8_t bXAxis;
    uint8_t bYAxis;
    uint8_t bSigned;
    int32_t lStAddr;   // first byte shown
    int32_t lFnAddr;   // end of the window, exclusive
    int32_t lMaxAddr;  // user memory size in bytes as last learnt; negative when unknown
    double dYTop;
    double dYBot;  // below dYTop
    uint8_t bDecDisp;
    uint8_t reserved[200];

private:
    // Stores the window start..end clamped to the memory (learnt first when unknown or on
    // bRequery); true when that differs from the stored window.
    bool ClampWindow(int64_t start, int64_t end, bool bRequery);
    void LearnMemorySize(bool bRequery);
};

static_assert(std::is_trivially_copyable_v<TGraphInfo>, "copied byte for byte");
