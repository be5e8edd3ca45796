// The graph view's drawing engine: reads the shown window of device memory in chunks and draws
// it into the trace rectangle, as a polyline through every element or, when there are more
// than four elements to a pixel column, as one line per column from its smallest to its
// largest value so that no peak is lost; and finds the value range of the window.
#pragma once

#include "parlix/displays/graphinfo.h"
#include "platform/ui/canvas.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class CDisplayLink;

// Elements read and drawn at a time.
constexpr int64_t kDrawChunk = 50000;
// Bytes read at a time by the range search.
constexpr int64_t kRangeChunkBytes = 65536;

// The trace's colours, copies of the view's.
struct TraceColours {
    ui::COLORREF trace = ui::RGB(255, 0, 0);      // lines and the trace border
    ui::COLORREF background = ui::RGB(0, 0, 0);   // inside the trace
    ui::COLORREF sides = ui::RGB(255, 255, 255);  // the strips left and right of the trace
    friend bool operator==(const TraceColours&, const TraceColours&) = default;
};

// Pixel rows of one column: of its largest value (top) and of its smallest (bottom).
struct ColumnPixels {
    int32_t top = 0;
    int32_t bottom = 0;
    friend bool operator==(const ColumnPixels&, const ColumnPixels&) = default;
};

// One pair per column over n samples (neighbouring columns share a sample, so their lines
// touch), values held to lo..hi, value v at pixel y0 - v * scale: rounded for signed types,
// truncated for unsigned ones.
template <class T>
void MapColumns(const T* data, int64_t n, int64_t lo, int64_t hi, double y0, double scale, ColumnPixels* pairs,
                int32_t cols);
// The forms of the per-column pass: the plain loop, and wider vectors where the processor has
// them. MapColumns takes the widest there is; each gives the same pairs.
enum class ColumnPass { Plain, Avx2, Avx512 };
bool HasColumnPass(ColumnPass pass);
template <class T>
void MapColumnsBy(ColumnPass pass, const T* data, int64_t n, int64_t lo, int64_t hi, double y0, double scale,
                  ColumnPixels* pairs, int32_t cols);
// The y of each point: bottom at lo and below, top at hi and above, linear between.
template <class T>
void MapPoints(ui::Point* points, const T* data, int64_t count, int32_t bottom, int32_t top, int64_t lo, int64_t hi);
// Widens smallest..largest to the count values; `first` seeds both from data[0].
template <class T>
void ScanMinMax(const T* data, int64_t count, double& smallest, double& largest, bool first);

class CGraphDrawer {
public:
    explicit CGraphDrawer(CDisplayLink& link);

    // Side strips, trace background and border, then the samples, clipped to rTrace. Draws
    // nothing (true) for fewer than two elements, an empty trace, an unknown type, or while
    // the terminal's traffic forbids a read. False after a failed read, whose status is then
    // written at the trace's top-left corner over the chunks drawn so far. UserAbort stops it
    // between chunks.
    bool DrawData(ui::Canvas& dc, const TGraphInfo& gi);
    // The same into a picture, as the screen shows it: the column lines' pixels are written
    // straight into a 32-bit picture, which gives the pixels the lines would, and into the
    // picture this drawer painted last, changed by nothing since and with the trace in the same
    // place and colours, only the pixels of lines that moved; any other format is drawn on as
    // on any canvas.
    bool DrawData(QImage& picture, const TGraphInfo& gi);
    // The smallest and largest value of the window; false when it could not be read whole
    // (the two then hold what was found before the failure).
    bool FindDataRange(const TGraphInfo& gi, double& smallest, double& largest);
    // Not on a printer.
    void FillSideSpaces(ui::Canvas& dc) const;

    ui::Rect rTrace;
    ui::Rect rLSpace;
    ui::Rect rRSpace;
    TraceColours m_colours;

private:
    class ColumnRaster;
    // A 32-bit picture the column lines go straight into.
    struct Target {
        QImage* picture = nullptr;
        bool unchanged = false;  // it holds what the last paint left, the kept runs among it
        bool keep = false;       // what this paint leaves may be kept: the column lines and nothing over them
    };
    // What the last paint left in a picture: its sides, border and column lines. Anything that
    // changes the picture since changes its cache key.
    struct KeptPicture {
        qint64 key;
        ui::Rect trace;
        ui::Rect lSpace;
        ui::Rect rSpace;
        TraceColours colours;
        friend bool operator==(const KeptPicture&, const KeptPicture&) = default;
    };
    KeptPicture Keeping(const QImage& picture) const;
    // Either entry's work.
    bool Draw(ui::Canvas& dc, const TGraphInfo& gi, Target& target);
    template <class T>
    bool DrawSamples(ui::Canvas& dc, const TGraphInfo& gi, Target& target);
    template <class T>
    bool ScanRange(const TGraphInfo& gi, double& smallest, double& largest);

    CDisplayLink& m_link;
    // Taken once, so that painting never allocates.
    std::vector<std::byte> m_data;        // one chunk of device memory
    std::vector<ui::Point> m_points;      // one chunk's polyline, behind the last point before
    std::vector<ColumnPixels> m_columns;  // one chunk's columns
    // The column lines on a picture, one run of rows to a column (a later chunk's first column
    // reaches the run kept there, so the two make one), kept until they are written (sized by
    // the widest trace).
    std::vector<int32_t> m_runFrom;        // each column's first row, from the trace's left
    std::vector<int32_t> m_runLength;      // and its number of rows
    std::vector<int32_t> m_rowChangesEnd;  // where each row's changes end in m_changes
    std::vector<int32_t> m_changes;        // columns where a run starts or ends, by row
    std::vector<QRgb> m_row;               // the row in hand
    std::vector<int32_t> m_rowChanged;     // rows in which a pixel changes since the last paint
    std::optional<KeptPicture> m_kept;     // what the last paint left, and its runs:
    std::vector<int32_t> m_keptFrom;
    std::vector<int32_t> m_keptLength;
};
