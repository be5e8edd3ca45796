#include "parlix/displays/graphdraw.h"

#include "parlix/displays/displaylink.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// The column path has more than four elements to a column, so one chunk spans at most a
// quarter of its elements in columns, plus the two partly covered ends.
constexpr int64_t kMaxChunkColumns = kDrawChunk / 4 + 2;

// Pixels far outside any trace stay far outside but never overflow a line's arithmetic.
constexpr double kPixelLimit = 1 << 30;

// Truncated toward zero, saturating: the plain conversion is undefined beyond the range.
int64_t Whole(double v) {
    constexpr double kLimit = 9.0e18;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

int32_t Pixel(double y) { return static_cast<int32_t>(std::clamp(y, -kPixelLimit, kPixelLimit)); }

// The elements' value range of the trace as whole numbers; unsigned elements never go below 0.
template <class T>
void ValueBounds(const TGraphInfo& gi, int64_t& lo, int64_t& hi) {
    lo = Whole(gi.dYBot);
    hi = Whole(gi.dYTop);
    if constexpr (std::is_unsigned_v<T>) {
        lo = std::max<int64_t>(lo, 0);
        hi = std::max<int64_t>(hi, 0);
    }
    hi = std::max(hi, lo);
}

// The smallest and largest of count >= 1 values: one pass the compiler can vectorise.
template <class T>
__attribute__((always_inline)) inline void MinMaxOf(const T* data, int64_t count, T& smallest, T& largest) {
    T lo = data[0];
    T hi = data[0];
    for (int64_t j = 1; j < count; ++j) {
        lo = std::min(lo, data[j]);
        hi = std::max(hi, data[j]);
    }
    smallest = lo;
    largest = hi;
}

// Runs f with a value of the element type of the record's type and sign; false for an
// unknown type.
template <class F>
bool WithElementType(const TGraphInfo& gi, F&& f) {
    const bool s = gi.bSigned != 0;
    switch (gi.eDispType) {
    case DISPTYPE_LONG: s ? f(int32_t{}) : f(uint32_t{}); return true;
    case DISPTYPE_WORD: s ? f(int16_t{}) : f(uint16_t{}); return true;
    case DISPTYPE_BYTE: s ? f(int8_t{}) : f(uint8_t{}); return true;
    default: return false;
    }
}

// A column's line ends one pixel further when both its ends are one, so that the pixel shows.
int32_t LineEnd(const ColumnPixels& c) { return c.bottom == c.top ? c.bottom + 1 : c.bottom; }

// The painter's own code leaves the upper halves of the wide vector registers in use, after which
// every narrow vector instruction of the plain column pass costs several times over: they are
// cleared before the pass.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void ClearWideHalves() { __builtin_ia32_vzeroupper(); }
void AfterThePainter() {
    if (__builtin_cpu_supports("avx")) ClearWideHalves();
}
#else
void AfterThePainter() {}
#endif

// A row of pixels into the picture. The library copy takes about two fifths longer over the
// trace's rows than plain 64-byte stores where the processor has them (the rows lie beyond the
// nearest caches either way); the last store overlaps the one before it.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) void CopyPixelsWide(QRgb* to, const QRgb* from, size_t count) {
    typedef QRgb Pixels __attribute__((vector_size(64)));
    constexpr size_t n = sizeof(Pixels) / sizeof(QRgb);
    Pixels v;
    size_t x = 0;
    for (; x + n <= count; x += n) {
        std::memcpy(&v, from + x, sizeof v);
        std::memcpy(to + x, &v, sizeof v);
    }
    if (x < count) {
        std::memcpy(&v, from + count - n, sizeof v);
        std::memcpy(to + count - n, &v, sizeof v);
    }
}
#endif

void CopyPixels(QRgb* to, const QRgb* from, size_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (wide && count >= 16) return CopyPixelsWide(to, from, count);
#endif
    std::memcpy(to, from, count * sizeof(QRgb));
}

bool DirectFormat(const QImage& picture) {
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: return true;
    default: return false;
    }
}

}  // namespace

// The column lines of a 32-bit picture, written once all are known: a pixel of the trace's
// inside gets the trace colour where a column's line runs and the background elsewhere, over the
// background and border that the trace's rectangle has drawn. These are the lines' own pixels;
// the painter would fill each one-pixel line a row at a time.
class CGraphDrawer::ColumnRaster {
public:
    ColumnRaster(CGraphDrawer& drawer, QImage& picture, bool unchanged)
        : m_drawer(drawer),
          m_bits(picture.bits()),
          m_stride(picture.bytesPerLine()),
          m_trace(ui::ToQColor(drawer.m_colours.trace).rgb()),
          m_background(ui::ToQColor(drawer.m_colours.background).rgb()),
          m_unchanged(unchanged) {
        const ui::Rect& t = drawer.rTrace;
        m_inside = {std::max(t.left + 1, 0), std::max(t.top + 1, 0), std::min(t.right - 1, picture.width()),
                    std::min(t.bottom - 1, picture.height())};
        m_writesBorder = t.Width() >= 2 && t.Height() >= 2 && t.left >= 0 && t.top >= 0 && t.right <= picture.width() &&
                         t.bottom <= picture.height();
        m_framed = m_writesBorder ? t : m_inside;
        const size_t width = static_cast<size_t>(std::max(m_inside.Width(), 0));
        // Grown for a wider trace only; columns never drawn stay empty.
        drawer.m_runFrom.resize(width);
        drawer.m_runLength.assign(width, 0);
    }

    // Whether the picture holds the last paint's sides, border and lines.
    bool Unchanged() const { return m_unchanged; }
    // The raster writes the border too, one pixel wide in the trace colour all round, where the
    // painter's outline is that ring: a trace at least two pixels each way and inside the picture
    // (a cut one the painter outlines otherwise). The painter's stroking cost several times what
    // the rows that now carry it cost.
    bool WritesBorder() const { return m_writesBorder; }

    // A later chunk's first column is the previous chunk's last, and its line reaches the line
    // already there: together they are one run, from the first row of either to the last.
    void Add(int32_t x, int32_t from, int32_t to) {
        if (x < m_inside.left || x >= m_inside.right) return;
        const int32_t first = std::max(std::min(from, to + 1), m_inside.top);
        const int32_t end = std::min(std::max(to, from + 1), m_inside.bottom);
        if (end <= first) return;
        const size_t i = static_cast<size_t>(x - m_inside.left);
        int32_t& runFrom = m_drawer.m_runFrom[i];
        int32_t& runLength = m_drawer.m_runLength[i];
        const int32_t runEnd = runLength > 0 ? std::max(runFrom + runLength, end) : end;
        runFrom = runLength > 0 ? std::min(runFrom, first) : first;
        runLength = runEnd - runFrom;
    }

    // Over the last paint's lines only what differs from the runs kept is written: the pixels
    // that change, down their columns, or the rows they are in, whichever writes less memory.
    // The runs are then the ones kept.
    void Write() const {
        const int32_t width = m_inside.Width();
        const int32_t height = m_inside.Height();
        CGraphDrawer& d = m_drawer;
        if (!m_unchanged) {
            WriteWhole();
        } else if (width > 0 && height > 0) {
            // A pixel written down a column costs a cache line of its own, along a row a sixteenth.
            constexpr int64_t kPixelsALine = 64 / sizeof(QRgb);
            int64_t pixels = 0;
            const int32_t rows = MarkChangedRows(pixels);
            if (pixels * kPixelsALine <= int64_t{rows} * width)
                WriteChanges();
            else
                WriteRows(true);
        }
        std::swap(d.m_runFrom, d.m_keptFrom);
        std::swap(d.m_runLength, d.m_keptLength);
    }

private:
    // Calls f(first, end) for the rows of run (from, length) outside run (outFrom, outLength).
    template <class F>
    static void Outside(int32_t from, int32_t length, int32_t outFrom, int32_t outLength, F&& f) {
        const int32_t end = from + length;
        const int32_t outEnd = outFrom + std::max(outLength, 0);
        if (from < std::min(end, outFrom)) f(from, std::min(end, outFrom));
        if (std::max(from, outEnd) < end) f(std::max(from, outEnd), end);
    }

    // Calls f(x, first, end, colour) for each column's rows whose pixel changes from the kept runs.
    template <class F>
    void EachChange(F&& f) const {
        const CGraphDrawer& d = m_drawer;
        for (size_t i = 0; i < d.m_runFrom.size(); ++i) {
            const int32_t x = m_inside.left + static_cast<int32_t>(i);
            const int32_t from = d.m_runFrom[i], length = d.m_runLength[i];
            const int32_t keptFrom = d.m_keptFrom[i], keptLength = d.m_keptLength[i];
            Outside(from, length, keptFrom, keptLength, [&](int32_t a, int32_t b) { f(x, a, b, m_trace); });
            Outside(keptFrom, keptLength, from, length, [&](int32_t a, int32_t b) { f(x, a, b, m_background); });
        }
    }

    // Marks each row of the trace's inside in which a pixel changes; counts those rows, and the
    // pixels into `pixels`.
    int32_t MarkChangedRows(int64_t& pixels) const {
        std::vector<int32_t>& changed = m_drawer.m_rowChanged;
        changed.assign(static_cast<size_t>(m_inside.Height()) + 1, 0);
        EachChange([&](int32_t, int32_t first, int32_t end, QRgb) {
            pixels += end - first;
            ++changed[static_cast<size_t>(first - m_inside.top)];
            --changed[static_cast<size_t>(end - m_inside.top)];
        });
        int32_t rows = 0;
        int32_t across = 0;  // changes across the row in hand
        for (int32_t& row : changed) {
            across += row;
            row = across > 0;
            rows += row;
        }
        return rows;
    }

    void WriteChanges() const {
        EachChange([&](int32_t x, int32_t first, int32_t end, QRgb colour) {
            for (int32_t y = first; y < end; ++y) Row(y)[x] = colour;
        });
    }

    // All of the trace: the border's top and bottom rows, and the rows between with the border's
    // pixels at their ends (a trace two pixels wide is all border).
    void WriteWhole() const {
        const bool inside = m_inside.Width() > 0 && m_inside.Height() > 0;
        if (!m_writesBorder) {
            if (inside) WriteRows(false);
            return;
        }
        const size_t span = static_cast<size_t>(m_framed.Width());
        std::fill_n(Row(m_framed.top) + m_framed.left, span, m_trace);
        if (inside) {
            WriteRows(false);
        } else {
            for (int32_t y = m_inside.top; y < m_inside.bottom; ++y) std::fill_n(Row(y) + m_framed.left, span, m_trace);
        }
        std::fill_n(Row(m_framed.bottom - 1) + m_framed.left, span, m_trace);
    }

    // One row of pixels is kept and changed only where a run starts or ends, and each row of
    // the picture is a copy of it: a few thousand changes and plain copies, where comparing
    // every pixel with its column's run cost more than the scan of the samples. Only the rows
    // marked changed, if `marked`.
    void WriteRows(bool marked) const {
        const int32_t width = m_inside.Width();
        const int32_t height = m_inside.Height();
        CGraphDrawer& d = m_drawer;
        auto eachRun = [&](auto&& f) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(x);
                if (d.m_runLength[i] > 0) f(x, d.m_runFrom[i] - m_inside.top, d.m_runLength[i]);
            }
        };
        // The changes sorted by row: a count per row, then where each row's changes end.
        std::vector<int32_t>& ends = d.m_rowChangesEnd;
        ends.assign(static_cast<size_t>(height), 0);
        eachRun([&](int32_t, int32_t from, int32_t length) {
            ++ends[static_cast<size_t>(from)];
            if (from + length < height) ++ends[static_cast<size_t>(from + length)];
        });
        int32_t total = 0;
        for (int32_t& end : ends) {
            const int32_t count = end;
            end = total;
            total += count;
        }
        // A change is its column, twice, plus one where a run ends.
        d.m_changes.resize(static_cast<size_t>(total));
        eachRun([&](int32_t x, int32_t from, int32_t length) {
            d.m_changes[static_cast<size_t>(ends[static_cast<size_t>(from)]++)] = 2 * x;
            if (from + length < height)
                d.m_changes[static_cast<size_t>(ends[static_cast<size_t>(from + length)]++)] = 2 * x + 1;
        });
        // The row spans the border's columns within the picture, its pixels at either end.
        const size_t span = static_cast<size_t>(m_framed.Width());
        d.m_row.assign(span, m_background);
        if (m_framed.left < m_inside.left) d.m_row.front() = m_trace;
        if (m_framed.right > m_inside.right) d.m_row.back() = m_trace;
        QRgb* const inside = d.m_row.data() + (m_inside.left - m_framed.left);
        size_t k = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (const size_t end = static_cast<size_t>(ends[static_cast<size_t>(y)]); k < end; ++k)
                inside[d.m_changes[k] >> 1] = (d.m_changes[k] & 1) != 0 ? m_background : m_trace;
            if (!marked || d.m_rowChanged[static_cast<size_t>(y)] != 0)
                CopyPixels(Row(m_inside.top + y) + m_framed.left, d.m_row.data(), span);
        }
    }

    QRgb* Row(int32_t y) const { return reinterpret_cast<QRgb*>(m_bits + y * m_stride); }

    CGraphDrawer& m_drawer;
    uchar* m_bits;
    qsizetype m_stride;
    QRgb m_trace;
    QRgb m_background;
    bool m_unchanged;
    bool m_writesBorder;
    ui::Rect m_inside;  // the trace within its border and the picture
    ui::Rect m_framed;  // what the rows span: the trace with its border where the raster writes it
};

namespace {

// The plain loop, as the compiler vectorises it for any processor of the family.
struct NarrowPass {
    template <class T>
    __attribute__((always_inline)) static void MinMax(const T* data, int64_t count, T& smallest, T& largest) {
        MinMaxOf(data, count, smallest, largest);
    }
};

// `Pass::MinMax` finds each column's ends.
template <class Pass, class T>
__attribute__((always_inline)) inline void MapColumnsIn(const T* data, int64_t n, int64_t lo, int64_t hi, double y0,
                                                        double scale, ColumnPixels* pairs, int32_t cols) {
    const double perColumn = static_cast<double>(n) / cols;
    int64_t index = 0;
    for (int32_t i = 0; i < cols; ++i) {
        const int64_t end = std::min(n, Whole((i + 1) * perColumn + 0.5));
        T smallest, largest;
        Pass::MinMax(data + index, std::max<int64_t>(end - index, 1), smallest, largest);
        // Both ends held to the range, so that no pixel leaves the integers.
        const int64_t top = std::clamp<int64_t>(largest, lo, hi);
        const int64_t bottom = std::clamp<int64_t>(smallest, lo, hi);
        const double rounding = std::is_signed_v<T> ? 0.5 : 0.0;
        pairs[i].top = Pixel(y0 - static_cast<double>(top) * scale + rounding);
        pairs[i].bottom = Pixel(y0 - static_cast<double>(bottom) * scale + rounding);
        if (end > index) index = end - 1;
    }
}

// Also built for wider vectors, which take two or four times the samples at a time. The wide
// forms are chosen at run time, not by a loader resolver, which runs before the sanitizers'
// runtimes are up and crashes the sanitized builds.
#if defined(__x86_64__) && defined(__GNUC__)
template <class T, size_t Bytes>
struct VectorOf {
    typedef T type __attribute__((vector_size(Bytes)));
};
template <class T, size_t Bytes>
using Lanes = typename VectorOf<T, Bytes>::type;

// Vectors go by reference: passed or returned by value they would change the calling convention
// of code built without the wide vectors.
template <class V, class T>
__attribute__((always_inline)) inline void Load(V& v, const T* p) {
    std::memcpy(&v, p, sizeof v);
}

template <bool Largest, class V>
__attribute__((always_inline)) inline void Keep(V& kept, const V& v) {
    if constexpr (Largest)
        kept = kept > v ? kept : v;
    else
        kept = kept < v ? kept : v;
}

template <size_t Shift, class V, size_t... I>
__attribute__((always_inline)) inline void Rotate(V& rotated, const V& v, std::index_sequence<I...>) {
    rotated = __builtin_shufflevector(v, v, ((I + Shift) % sizeof...(I))...);
}

// Every lane of a 32-byte vector the smallest of all (or the largest), by halves.
template <bool Largest, class T, size_t Shift = 16 / sizeof(T)>
__attribute__((always_inline)) inline void Across(Lanes<T, 32>& v) {
    Lanes<T, 32> rotated;
    Rotate<Shift>(rotated, v, std::make_index_sequence<32 / sizeof(T)>{});
    Keep<Largest>(v, rotated);
    if constexpr (Shift > 1) Across<Largest, T, Shift / 2>(v);
}

// The smallest (or largest) of the vector's lanes: a wider vector is first folded to 32 bytes.
template <bool Largest, class T, size_t Bytes>
__attribute__((always_inline)) inline T Fold(const Lanes<T, Bytes>& v) {
    Lanes<T, 32> half;
    std::memcpy(&half, &v, sizeof half);
    if constexpr (Bytes > 32) {
        Lanes<T, 32> other;
        std::memcpy(&other, reinterpret_cast<const char*>(&v) + 32, sizeof other);
        Keep<Largest>(half, other);
    }
    Across<Largest, T>(half);
    return half[0];
}

// The plain loop's vectors leave each column's last few elements to a scalar loop and cost a
// reduction at every column's end; here the last lanes are read again from the column's end
// (taking an element twice changes neither end) and the lanes are reduced by halves. A column
// shorter than one vector takes the next narrower form.
template <size_t Bytes>
struct WidePass {
    template <class T>
    __attribute__((always_inline)) static void MinMax(const T* data, int64_t count, T& smallest, T& largest) {
        constexpr int64_t n = Bytes / sizeof(T);
        if (count < n) {
            if constexpr (Bytes > 32)
                return WidePass<Bytes / 2>::MinMax(data, count, smallest, largest);
            else
                return MinMaxOf(data, count, smallest, largest);
        }
        Lanes<T, Bytes> lo, hi, v;
        Load(lo, data);
        hi = lo;
        int64_t j = n;
        for (; j + n <= count; j += n) {
            Load(v, data + j);
            Keep<false>(lo, v);
            Keep<true>(hi, v);
        }
        if (j < count) {
            Load(v, data + count - n);
            Keep<false>(lo, v);
            Keep<true>(hi, v);
        }
        smallest = Fold<false, T, Bytes>(lo);
        largest = Fold<true, T, Bytes>(hi);
    }
};

template <class T>
__attribute__((target("avx2"))) void MapColumnsAvx2(const T* data, int64_t n, int64_t lo, int64_t hi, double y0,
                                                    double scale, ColumnPixels* pairs, int32_t cols) {
    MapColumnsIn<WidePass<32>>(data, n, lo, hi, y0, scale, pairs, cols);
}

// Bytes and words in 64-byte vectors need AVX-512BW; longs have their lanes in AVX-512F.
template <class T>
__attribute__((target("avx512f,avx512bw"))) void MapColumnsAvx512(const T* data, int64_t n, int64_t lo, int64_t hi,
                                                                  double y0, double scale, ColumnPixels* pairs,
                                                                  int32_t cols) {
    MapColumnsIn<WidePass<64>>(data, n, lo, hi, y0, scale, pairs, cols);
}
#endif

}  // namespace

bool HasColumnPass(ColumnPass pass) {
#if defined(__x86_64__) && defined(__GNUC__)
    switch (pass) {
    case ColumnPass::Plain: return true;
    case ColumnPass::Avx2: return __builtin_cpu_supports("avx2");
    case ColumnPass::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return pass == ColumnPass::Plain;
#endif
}

template <class T>
void MapColumnsBy(ColumnPass pass, const T* data, int64_t n, int64_t lo, int64_t hi, double y0, double scale,
                  ColumnPixels* pairs, int32_t cols) {
#if defined(__x86_64__) && defined(__GNUC__)
    switch (pass) {
    case ColumnPass::Avx512: return MapColumnsAvx512(data, n, lo, hi, y0, scale, pairs, cols);
    case ColumnPass::Avx2: return MapColumnsAvx2(data, n, lo, hi, y0, scale, pairs, cols);
    case ColumnPass::Plain: break;
    }
#endif
    (void)pass;
    MapColumnsIn<NarrowPass>(data, n, lo, hi, y0, scale, pairs, cols);
}

template <class T>
void MapColumns(const T* data, int64_t n, int64_t lo, int64_t hi, double y0, double scale, ColumnPixels* pairs,
                int32_t cols) {
    static const ColumnPass widest = HasColumnPass(ColumnPass::Avx512) ? ColumnPass::Avx512
                                     : HasColumnPass(ColumnPass::Avx2) ? ColumnPass::Avx2
                                                                       : ColumnPass::Plain;
    MapColumnsBy(widest, data, n, lo, hi, y0, scale, pairs, cols);
}

template <class T>
void MapPoints(ui::Point* points, const T* data, int64_t count, int32_t bottom, int32_t top, int64_t lo, int64_t hi) {
    // In double: the span of 32-bit values does not fit their type.
    const double k = hi == lo ? 0.0 : static_cast<double>(top - bottom) / static_cast<double>(hi - lo);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t v = data[i];
        if (v <= lo)
            points[i].y = bottom;
        else if (v >= hi)
            points[i].y = top;
        else
            points[i].y = bottom + Pixel(static_cast<double>(v - lo) * k);
    }
}

template <class T>
void ScanMinMax(const T* data, int64_t count, double& smallest, double& largest, bool first) {
    if (count < 1) return;
    T lo, hi;
    MinMaxOf(data, count, lo, hi);
    if (first || hi > largest) largest = hi;
    if (first || lo < smallest) smallest = lo;
}

#define ZELK_ELEMENT_TYPES(X) X(int8_t) X(uint8_t) X(int16_t) X(uint16_t) X(int32_t) X(uint32_t)
#define ZELK_INSTANTIATE(T)                                                                                       \
    template void MapColumns<T>(const T*, int64_t, int64_t, int64_t, double, double, ColumnPixels*, int32_t);     \
    template void MapColumnsBy<T>(ColumnPass, const T*, int64_t, int64_t, int64_t, double, double, ColumnPixels*, \
                                  int32_t);                                                                       \
    template void MapPoints<T>(ui::Point*, const T*, int64_t, int32_t, int32_t, int64_t, int64_t);                \
    template void ScanMinMax<T>(const T*, int64_t, double&, double&, bool);
ZELK_ELEMENT_TYPES(ZELK_INSTANTIATE)
#undef ZELK_INSTANTIATE
#undef ZELK_ELEMENT_TYPES

CGraphDrawer::CGraphDrawer(CDisplayLink& link)
    : m_link(link),
      m_data(static_cast<size_t>(kDrawChunk) * sizeof(int32_t)),
      m_columns(static_cast<size_t>(kMaxChunkColumns)) {
    m_points.reserve(static_cast<size_t>(kDrawChunk) + 1);
}

void CGraphDrawer::FillSideSpaces(ui::Canvas& dc) const {
    if (dc.IsPrinting()) return;
    dc.FillRect(rLSpace, m_colours.sides);
    dc.FillRect(rRSpace, m_colours.sides);
}

bool CGraphDrawer::DrawData(ui::Canvas& dc, const TGraphInfo& gi) {
    Target none;
    return Draw(dc, gi, none);
}

bool CGraphDrawer::DrawData(QImage& picture, const TGraphInfo& gi) {
    Target target;
    if (DirectFormat(picture)) target = {&picture, m_kept == Keeping(picture)};
    m_kept.reset();
    bool result;
    {
        QPainter painter(&picture);
        ui::PainterCanvas canvas(painter);
        result = Draw(canvas, gi, target);
    }
    // Read once the painter is done with the picture.
    if (target.keep) m_kept = Keeping(picture);
    return result;
}

CGraphDrawer::KeptPicture CGraphDrawer::Keeping(const QImage& picture) const {
    return {picture.cacheKey(), rTrace, rLSpace, rRSpace, m_colours};
}

bool CGraphDrawer::Draw(ui::Canvas& dc, const TGraphInfo& gi, Target& target) {
    if (gi.ElementCount() < 2 || rTrace.IsEmpty() || !m_link.TrafficQuiet()) return true;
    bool result = true;
    WithElementType(gi, [&](auto element) { result = DrawSamples<decltype(element)>(dc, gi, target); });
    return result;
}

template <class T>
bool CGraphDrawer::DrawSamples(ui::Canvas& dc, const TGraphInfo& gi, Target& target) {
    constexpr int64_t e = sizeof(T);
    const int64_t n = gi.ElementCount();
    const int32_t left = rTrace.left;
    const int32_t top = rTrace.top;
    const int32_t bottom = rTrace.bottom;
    const int64_t width = rTrace.Width();

    const bool columnPath = n > 4 * width;
    std::optional<ColumnRaster> raster;
    if (columnPath && target.picture != nullptr) raster.emplace(*this, *target.picture, target.unchanged);

    // The raster writes every pixel inside the border, the background too, and the border itself
    // where it is a ring; a smaller one is the painter's, background under the pen as when the
    // rectangle is filled. A picture that holds the last paint has them already.
    const bool frame = !raster || !raster->Unchanged();
    const bool border = frame && !(raster && raster->WritesBorder());
    if (frame) FillSideSpaces(dc);
    if (raster && border) dc.FrameRect(rTrace, m_colours.background);
    const ui::Brush oldBrush = dc.SelectBrush(raster ? ui::Brush::Hollow() : ui::Brush::Solid(m_colours.background));
    const ui::Pen oldPen = dc.SelectPen({ui::PenStyle::Solid, 1, m_colours.trace});
    if (border) dc.Rectangle(rTrace);
    const int level = dc.SaveDC();
    dc.IntersectClipRect(rTrace);

    // The column path maps the value range exactly, the polyline its whole-number bounds.
    const double range = gi.dYTop - gi.dYBot;
    const double scale = (bottom - top) / (range == 0 ? 1.0 : range);
    const double y0 = top + gi.dYTop * scale;
    int64_t lo, hi;
    ValueBounds<T>(gi, lo, hi);
    const double xscale = static_cast<double>(width) / (int64_t{gi.lFnAddr} - gi.lStAddr);
    auto xOf = [&](int64_t address) {
        return static_cast<int32_t>(left + Whole((address - gi.lStAddr) * xscale + 0.5));
    };

    if (raster) AfterThePainter();
    ZkStatus failure = ZK_OK;
    int64_t chunk = std::min(n, kDrawChunk);
    int64_t address = gi.lStAddr;
    int64_t done = 0;  // elements drawn before this chunk
    ColumnPixels previous;
    const T* data = reinterpret_cast<const T*>(m_data.data());
    while (done < n && !m_link.UserAbort()) {
        const ZkStatus status =
            m_link.ReadMemory(m_data.data(), static_cast<uint32_t>(chunk * e), static_cast<uint32_t>(address));
        if (status != ZK_OK) {
            failure = status;
            break;
        }
        const int32_t x0 = xOf(address);
        address += chunk * e;
        const int32_t x1 = xOf(address);

        if (columnPath) {
            const int32_t cols = x1 - x0 + 1;
            MapColumns(data, chunk, lo, hi, y0, scale, m_columns.data(), cols);
            // The first column is the previous chunk's last: its line reaches the other's.
            if (done > 0) {
                ColumnPixels& first = m_columns[0];
                if (first.top > previous.bottom)
                    first.top = previous.bottom;
                else if (first.bottom < previous.top)
                    first.bottom = previous.top;
            }
            for (int32_t i = 0; i < cols; ++i) {
                const ColumnPixels& c = m_columns[static_cast<size_t>(i)];
                if (raster) {
                    raster->Add(x0 + i, c.top, LineEnd(c));
                } else {
                    dc.MoveTo(x0 + i, c.top);
                    dc.LineTo(x0 + i, LineEnd(c));
                }
            }
            previous = m_columns[static_cast<size_t>(cols - 1)];
        } else {
            // Each element placed by its index in the whole window; a later chunk starts at the
            // previous chunk's last point so that the trace runs on.
            const size_t joined = done > 0 ? 1 : 0;
            if (joined) m_points.front() = m_points.back();
            m_points.resize(joined + static_cast<size_t>(chunk));
            ui::Point* points = m_points.data() + joined;
            for (int64_t i = 0; i < chunk; ++i) points[i].x = static_cast<int32_t>(left + (done + i) * width / (n - 1));
            MapPoints(points, data, chunk, bottom, top, lo, hi);
            dc.Polyline(m_points);
        }
        done += chunk;
        chunk = std::min(chunk, n - done);
    }
    if (raster) raster->Write();
    target.keep = raster && failure == ZK_OK;
    // Over the chunks drawn so far.
    if (failure != ZK_OK) {
        const uint32_t oldAlign = dc.SetTextAlign(ui::TA_LEFT);
        dc.TextOut(left, top, QStringLiteral("Could not transfer data! Error %1").arg(failure));
        dc.SetTextAlign(oldAlign);
    }

    dc.RestoreDC(level);
    dc.SelectPen(oldPen);
    dc.SelectBrush(oldBrush);
    return failure == ZK_OK;
}

bool CGraphDrawer::FindDataRange(const TGraphInfo& gi, double& smallest, double& largest) {
    if (gi.ElementCount() < 1 || !m_link.TrafficQuiet()) return false;
    bool result = false;
    WithElementType(gi, [&](auto element) { result = ScanRange<decltype(element)>(gi, smallest, largest); });
    return result;
}

template <class T>
bool CGraphDrawer::ScanRange(const TGraphInfo& gi, double& smallest, double& largest) {
    constexpr int64_t e = sizeof(T);
    const int64_t n = gi.ElementCount();
    std::vector<std::byte> buffer(static_cast<size_t>(std::min(n * e, kRangeChunkBytes)));
    const int64_t perChunk = static_cast<int64_t>(buffer.size()) / e;
    const T* data = reinterpret_cast<const T*>(buffer.data());
    int64_t address = gi.lStAddr;
    for (int64_t done = 0; done < n;) {
        const int64_t count = std::min(n - done, perChunk);
        if (m_link.ReadMemory(buffer.data(), static_cast<uint32_t>(count * e), static_cast<uint32_t>(address)) != ZK_OK)
            return false;
        ScanMinMax(data, count, smallest, largest, done == 0);
        address += count * e;
        done += count;
    }
    return true;
}
