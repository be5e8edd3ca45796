// The graph's column path against its reference: 1,000,000 samples drawn into 1,000 pixel
// columns beside a plain min/max scan of the same samples, each turn of a benchmark timing its
// work and one reference scan alone, so that both see the same load of the machine. The device
// is memory of this process (each chunk is copied out, as a transfer would).
#include "parlix/displays/bench/minmax_scan.h"
#include "parlix/displays/bench/scalar_scan.h"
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
constexpr int32_t kRows = 400;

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

template <class T>
const T* SamplesOf() {
    return reinterpret_cast<const T*>(LinkOf<T>().memory.data());
}

// The reference, vectorised as the drawing's own per-column pass is.
template <class T>
void Scan() {
    T lo, hi;
    MinMaxScan(SamplesOf<T>(), kSamples, lo, hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Each turn runs `work` and then one reference scan, each timed alone. The benchmark's time is
// the work's; "scan_us" is the median scan and "x_scan" the median work over the median scan.
template <class T, class F>
void BesideScan(benchmark::State& state, F&& work) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<double> works, scans;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        work();
        const auto t1 = Clock::now();
        Scan<T>();
        const auto t2 = Clock::now();
        works.push_back(seconds(t0, t1));
        scans.push_back(seconds(t1, t2));
        state.SetIterationTime(works.back());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.counters["scan_us"] = Median(scans) * 1e6;
    state.counters["x_scan"] = Median(works) / Median(scans);
}

// The reference against itself: its x_scan shows the noise.
template <class T>
void MinMaxScanItself(benchmark::State& state) {
    BesideScan<T>(state, [] { Scan<T>(); });
}

// The same loop compiled scalar: an x_scan well above 1 shows the reference is vectorised.
template <class T>
void ScalarScan(benchmark::State& state) {
    BesideScan<T>(state, [] {
        T lo, hi;
        ScalarMinMaxScan(SamplesOf<T>(), kSamples, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}

// The same loop built for the wider vectors that the drawing's per-column pass takes where the
// processor has them (AVX-512BW, else AVX2): its x_scan shows what they gain on the scan alone.
#if defined(__x86_64__) && defined(__GNUC__)
template <class T>
__attribute__((target("avx2"))) void WideMinMaxScan(const T* data, int64_t count, T& smallest, T& largest) {
    MinMaxScan(data, count, smallest, largest);
}

template <class T>
__attribute__((target("avx512f,avx512bw,prefer-vector-width=512"))) void Wide512MinMaxScan(const T* data, int64_t count,
                                                                                           T& smallest, T& largest) {
    MinMaxScan(data, count, smallest, largest);
}

template <class T, void (*Scan)(const T*, int64_t, T&, T&)>
void WideScanBy(benchmark::State& state, bool present, const char* missing) {
    if (!present) {
        state.SkipWithError(missing);
        return;
    }
    BesideScan<T>(state, [] {
        T lo, hi;
        Scan(SamplesOf<T>(), kSamples, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}

template <class T>
void WideScan(benchmark::State& state) {
    WideScanBy<T, WideMinMaxScan<T>>(state, __builtin_cpu_supports("avx2"), "the processor has no AVX2");
}

template <class T>
void Wide512Scan(benchmark::State& state) {
    WideScanBy<T, Wide512MinMaxScan<T>>(state, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"),
                                        "the processor has no AVX-512BW");
}
#define ZELK_BENCH_WIDE(T)                                                  \
    BENCHMARK(WideScan<T>)->UseManualTime()->Unit(benchmark::kMicrosecond); \
    BENCHMARK(Wide512Scan<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
#define ZELK_BENCH_WIDE(T)
#endif

// The drawing engine alone: the canvas takes the lines and draws nothing.
template <class T>
void DrawColumns(benchmark::State& state) {
    CGraphDrawer drawer(LinkOf<T>());
    drawer.rTrace = {0, 0, kColumns, kRows};
    const TGraphInfo gi = Window<T>();
    NullCanvas canvas;
    BesideScan<T>(state, [&] {
        drawer.DrawData(canvas, gi);
        benchmark::DoNotOptimize(canvas.lines);
    });
}

// The trace as the view paints it, into a 32-bit picture of the trace's size.
template <class T>
struct ViewPicture {
    ViewPicture() { drawer.rTrace = {0, 0, kColumns, kRows}; }
    void Paint() { drawer.DrawData(picture, gi); }
    CGraphDrawer drawer{LinkOf<T>()};
    const TGraphInfo gi = Window<T>();
    QImage picture{kColumns, kRows, QImage::Format_RGB32};
};

// What a paint of the view costs: the trace drawn into the view's picture, over its last paint of
// the same samples (the goal: at most twice the scan), and that with the picture copied to a
// window's backing store.
template <class T>
void DrawColumnsPainted(benchmark::State& state) {
    ViewPicture<T> view;
    BesideScan<T>(state, [&] { view.Paint(); });
}

// The same into a picture changed since its last paint (as a resize or new colours leave it),
// so that each paint draws all of it again.
template <class T>
void DrawColumnsWhole(benchmark::State& state) {
    ViewPicture<T> view;
    BesideScan<T>(state, [&] {
        benchmark::DoNotOptimize(view.picture.bits());
        view.Paint();
    });
}

// The same, each paint with the lines moved: the value range shown alternates between the type's
// own and one taller by the benchmark's argument in percent, so that the next paint finds every
// line's ends elsewhere.
template <class T>
void DrawColumnsMoved(benchmark::State& state) {
    ViewPicture<T> view;
    TGraphInfo taller = view.gi;
    taller.dYTop = taller.dYBot + (view.gi.dYTop - view.gi.dYBot) * static_cast<double>(state.range(0)) / 100;
    bool odd = false;
    BesideScan<T>(state, [&] {
        odd = !odd;
        view.drawer.DrawData(view.picture, odd ? taller : view.gi);
    });
}

template <class T>
void DrawColumnsShown(benchmark::State& state) {
    ViewPicture<T> view;
    QImage window(kColumns, kRows, QImage::Format_RGB32);
    BesideScan<T>(state, [&] {
        view.Paint();
        QPainter painter(&window);
        painter.drawImage(0, 0, view.picture);
    });
}

#define ZELK_BENCH_TYPE(T)                                                                              \
    BENCHMARK(MinMaxScanItself<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);                     \
    BENCHMARK(ScalarScan<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);                           \
    ZELK_BENCH_WIDE(T)                                                                                  \
    BENCHMARK(DrawColumns<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);                          \
    BENCHMARK(DrawColumnsPainted<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);                   \
    BENCHMARK(DrawColumnsWhole<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);                     \
    BENCHMARK(DrawColumnsMoved<T>)->Arg(105)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond); \
    BENCHMARK(DrawColumnsShown<T>)->UseManualTime()->Unit(benchmark::kMicrosecond);
ZELK_BENCH_TYPE(int16_t)
ZELK_BENCH_TYPE(uint8_t)
ZELK_BENCH_TYPE(int32_t)
ZELK_BENCH_TYPE(uint32_t)
#undef ZELK_BENCH_TYPE
#undef ZELK_BENCH_WIDE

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
