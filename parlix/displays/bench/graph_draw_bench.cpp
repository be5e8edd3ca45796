// The graph's column path against its reference: 1,000,000 samples drawn into 1,000 pixel
// columns beside a plain min/max scan of the same samples, measured in the same run. The
// device is memory of this process (each chunk is copied out, as a transfer would), and the
// canvas takes the lines without drawing them, so the figure is the drawing engine's own.
#include "parlix/displays/displaylink.h"
#include "parlix/displays/graphdraw.h"
#include "platform/ui/canvas.h"

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int64_t kSamples = 1000000;
constexpr int32_t kColumns = 1000;

class MemoryLink : public CDisplayLink {
public:
    explicit MemoryLink(size_t bytes) : memory(bytes) {
        std::mt19937 random(7);
        for (auto& b : memory) b = static_cast<uint8_t>(random());
    }
    ZkStatus ReadMemory(void* buffer, uint32_t bytes, uint32_t address) override {
        std::memcpy(buffer, memory.data() + address, bytes);
        return ZK_OK;
    }
    bool CharsWaiting() override { return false; }
    bool ReplyWaitOver() override { return true; }
    bool UserAbort() override { return false; }
    std::vector<uint8_t> memory;

protected:
    int32_t QueryMemorySize() override { return static_cast<int32_t>(memory.size()); }
};

// Takes every call and draws nothing.
class NullCanvas : public ui::Canvas {
public:
    ui::Pen SelectPen(const ui::Pen& pen) override { return pen; }
    ui::Brush SelectBrush(const ui::Brush& brush) override { return brush; }
    ui::LogFont SelectFont(const ui::LogFont& font) override { return font; }
    ui::COLORREF SetTextColor(ui::COLORREF c) override { return c; }
    ui::COLORREF SetBkColor(ui::COLORREF c) override { return c; }
    int SetBkMode(int mode) override { return mode; }
    uint32_t SetTextAlign(uint32_t align) override { return align; }
    void MoveTo(int x, int y) override { lines += x ^ y; }
    void LineTo(int x, int y) override { lines += x ^ y; }
    void Polyline(const std::vector<ui::Point>& points) override { lines += points.size(); }
    void Rectangle(const ui::Rect&) override {}
    void Ellipse(const ui::Rect&) override {}
    void FillRect(const ui::Rect&, ui::COLORREF) override {}
    void FrameRect(const ui::Rect&, ui::COLORREF) override {}
    void SetPixel(int, int, ui::COLORREF) override {}
    void TextOut(int, int, const QString&) override {}
    int DrawText(const QString&, const ui::Rect&, uint32_t) override { return 0; }
    void DrawFocusRect(const ui::Rect&) override {}
    void DrawBitmap(int, int, const QImage&, ui::Rop) override {}
    void IntersectClipRect(const ui::Rect&) override {}
    void SetWindowOrg(int, int) override {}
    int SaveDC() override { return 1; }
    void RestoreDC(int) override {}
    ui::Size GetTextExtent(const QString&) override { return {}; }
    ui::TextMetrics GetTextMetrics() override { return {}; }
    bool IsPrinting() const override { return false; }
    uint64_t lines = 0;
};

template <class T>
int32_t TypeOf() {
    return sizeof(T) == 1 ? DISPTYPE_BYTE : sizeof(T) == 2 ? DISPTYPE_WORD : DISPTYPE_LONG;
}

template <class T>
TGraphInfo Window() {
    TGraphInfo gi;
    gi.eDispType = TypeOf<T>();
    gi.bSigned = std::is_signed_v<T>;
    gi.lStAddr = 0;
    gi.lFnAddr = static_cast<int32_t>(kSamples * sizeof(T));
    gi.dYBot = gi.MinValue();
    gi.dYTop = gi.MaxValue();
    return gi;
}

template <class T>
MemoryLink& LinkOf() {
    static MemoryLink link(kSamples * sizeof(T));
    return link;
}

// The reference: the smallest and largest of the samples, in one plain pass.
template <class T>
void Scan(const std::vector<uint8_t>& memory) {
    const T* data = reinterpret_cast<const T*>(memory.data());
    T lo = data[0], hi = data[0];
    for (int64_t i = 1; i < kSamples; ++i) {
        lo = std::min(lo, data[i]);
        hi = std::max(hi, data[i]);
    }
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
}

// Seconds of one reference scan, the best of several rounds at the start of the run.
template <class T>
double ScanSeconds() {
    static const double seconds = [] {
        const auto& memory = LinkOf<T>().memory;
        double best = 1e9;
        for (int round = 0; round < 20; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10; ++i) Scan<T>(memory);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 10);
        }
        return best;
    }();
    return seconds;
}

// Runs one iteration per turn of the state and sets "x_scan": its time as a multiple of the
// reference scan's.
template <class F>
void TimedBesideScan(benchmark::State& state, double scanSeconds, F&& iteration) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) iteration();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.counters["x_scan"] = seconds / static_cast<double>(state.iterations()) / scanSeconds;
}

template <class T>
void MinMaxScan(benchmark::State& state) {
    const auto& memory = LinkOf<T>().memory;
    TimedBesideScan(state, ScanSeconds<T>(), [&] { Scan<T>(memory); });
}

template <class T>
void DrawColumns(benchmark::State& state) {
    const double scan = ScanSeconds<T>();
    CGraphDrawer drawer(LinkOf<T>());
    drawer.rTrace = {0, 0, kColumns, 400};
    const TGraphInfo gi = Window<T>();
    NullCanvas canvas;
    TimedBesideScan(state, scan, [&] {
        drawer.DrawData(canvas, gi);
        benchmark::DoNotOptimize(canvas.lines);
    });
}

// The same drawing painted into an image, for comparison with what a screen costs.
void DrawColumnsPainted(benchmark::State& state) {
    const double scan = ScanSeconds<int16_t>();
    CGraphDrawer drawer(LinkOf<int16_t>());
    drawer.rTrace = {0, 0, kColumns, 400};
    const TGraphInfo gi = Window<int16_t>();
    QImage image(kColumns, 400, QImage::Format_RGB32);
    TimedBesideScan(state, scan, [&] {
        QPainter painter(&image);
        ui::PainterCanvas canvas(painter);
        drawer.DrawData(canvas, gi);
    });
}

BENCHMARK(MinMaxScan<int16_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawColumns<int16_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(MinMaxScan<uint8_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawColumns<uint8_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(MinMaxScan<int32_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawColumns<int32_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(MinMaxScan<uint32_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawColumns<uint32_t>)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawColumnsPainted)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Painting needs a GUI application; no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
