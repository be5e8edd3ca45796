// The trace painted into a picture, as the screen shows it, against the same trace drawn line by
// line on a painter: pixel for pixel the same, for every element type, the chunks' joins,
// clamped values, black and white, a failed read, the abort key and traces the picture cuts, and
// over the picture's last paint whatever changed since.
#include "parlix/displays/graphdraw.h"

#include "parlix/displays/tests/fake_link.h"
#include "parlix/displays/tests/pictures.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr ui::COLORREF kUntouched = ui::RGB(64, 96, 128);

struct PictureCase {
    const char* what;
    int32_t type = DISPTYPE_WORD;
    bool isSigned = true;
    int64_t count = 120000;  // three chunks: 50,000, 50,000 and 20,000 elements
    double bottom = -1000;
    double top = 1000;
    int64_t low = -1500;  // noise in low..high, some beyond the range shown, a step up half way
    int64_t high = 1500;
    bool flat = false;  // instead: low, then high from element stepAt on
    int64_t stepAt = 60000;
    ui::Rect trace{12, 5, 109, 65};
    TraceColours colours{};
    std::optional<size_t> failingRead{};
    std::optional<size_t> abortAfterReads{};
};

constexpr TraceColours kBlackAndWhite{ui::RGB(0, 0, 0), ui::RGB(255, 255, 255), ui::RGB(255, 255, 255)};

const PictureCase kCases[] = {
    {"signed words"},
    {"unsigned words", DISPTYPE_WORD, false, 120000, -100, 1000, 0, 1200},
    {"signed bytes", DISPTYPE_BYTE, true, 120000, -100, 100, -128, 127},
    {"unsigned bytes", DISPTYPE_BYTE, false, 120000, 20, 200, 0, 255},
    {"signed longs", DISPTYPE_LONG, true, 120000, -2e9, 2e9, -2147483647, 2147483647},
    {"unsigned longs", DISPTYPE_LONG, false, 120000, 0, 4e9, 0, 4294967295},
    // Narrow elements at their type's ends, and columns about one or two vectors of them long.
    {"signed words at the type's ends", DISPTYPE_WORD, true, 120000, -32768, 32767, -32768, 32767},
    {"unsigned words at the type's ends", DISPTYPE_WORD, false, 120000, 0, 65535, 0, 65535},
    {"signed bytes at the type's ends", DISPTYPE_BYTE, true, 120000, -128, 127, -128, 127},
    {"words, seventeen or eighteen a column", DISPTYPE_WORD, true, 97 * 17 + 50},
    {"bytes, thirty-three or thirty-four a column", DISPTYPE_BYTE, false, 97 * 33 + 50, 0, 255, 0, 255},
    {"bytes, sixty-five or sixty-six a column", DISPTYPE_BYTE, true, 97 * 65 + 40, -128, 127, -128, 127},
    // A column holds the joins of several chunks.
    {.what = "bytes, several chunks to a column",
     .type = DISPTYPE_BYTE,
     .isSigned = false,
     .count = 400000,
     .bottom = 0,
     .top = 255,
     .low = 0,
     .high = 255,
     .trace = {12, 5, 17, 65}},
    {.what = "bytes, several chunks to a column, a step between them",
     .type = DISPTYPE_BYTE,
     .isSigned = false,
     .count = 400000,
     .bottom = 0,
     .top = 255,
     .low = 40,
     .high = 200,
     .flat = true,
     .stepAt = 130000,
     .trace = {12, 5, 17, 65}},
    {.what = "black and white", .colours = kBlackAndWhite},
    {.what = "all values inside", .low = -900, .high = 900},
    {.what = "one value", .low = 300, .high = 300},
    {.what = "a range of one value", .bottom = 5, .top = 5},
    {.what = "an upside-down range", .bottom = 1000, .top = -1000},
    {.what = "a rise where two chunks meet", .low = -500, .high = 500, .flat = true, .stepAt = 50000},
    {.what = "a fall where two chunks meet", .low = 500, .high = -500, .flat = true, .stepAt = 100000},
    {.what = "upside down, a rise where two chunks meet",
     .bottom = 1000,
     .top = -1000,
     .low = -500,
     .high = 500,
     .flat = true,
     .stepAt = 50000},
    {.what = "one element more than four a column", .count = 4 * 97 + 1},
    {.what = "a polyline", .count = 300},
    {.what = "the second read fails", .failingRead = 2},
    {.what = "aborted after the first chunk", .abortAfterReads = 1},
    {.what = "cut by the picture's right and bottom", .trace = {40, 30, 180, 120}},
    {.what = "cut by the picture's left and top", .trace = {-30, -20, 60, 50}},
    {.what = "two rows high", .trace = {12, 5, 109, 7}},
    {.what = "three pixels wide", .count = 4000, .trace = {12, 5, 15, 65}},
    // The border is the picture's or the painter's by where the trace lies and its size.
    {.what = "the whole picture", .trace = {0, 0, 120, 80}},
    {.what = "one row high", .trace = {12, 5, 109, 6}},
    {.what = "two pixels wide", .count = 4000, .trace = {12, 5, 14, 65}},
    {.what = "one pixel wide", .count = 4000, .trace = {12, 5, 13, 65}},
    {.what = "cut by the picture's right edge by one pixel", .trace = {12, 5, 121, 65}},
    {.what = "cut by the picture's bottom by one row", .trace = {12, 5, 109, 81}},
    // Rows of a whole number of wide stores, and one pixel more.
    {.what = "thirty-two pixels wide", .count = 40000, .trace = {12, 5, 44, 65}},
    {.what = "seventeen pixels wide", .count = 40000, .trace = {12, 5, 29, 65}},
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.what; }

QImage Blank() {
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(ui::ToQColor(kUntouched));
    return picture;
}

class TracePicture : public ::testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override {
        const PictureCase& c = GetParam();
        gi.eDispType = c.type;
        gi.bSigned = c.isSigned;
        gi.lStAddr = 0;
        gi.lFnAddr = static_cast<int32_t>(c.count * gi.ElementSize());
        gi.dYBot = c.bottom;
        gi.dYTop = c.top;
        // Noise with a spike in every thousand samples, or flat.
        std::mt19937 random(11);
        std::uniform_int_distribution<int64_t> value(c.low, (c.low + c.high) / 2);
        for (int64_t i = 0; i < c.count; ++i) {
            int64_t v = c.flat ? c.low : value(random);
            if (i >= c.stepAt) v += c.flat ? c.high - c.low : (c.high - c.low) / 2;
            if (!c.flat && i % 1000 == 500) v = c.high;
            Store(i, v);
        }
        link.failingRead = c.failingRead;
        link.abortAfterReads = c.abortAfterReads;
    }

    void Store(int64_t index, int64_t v) {
        const uint32_t address = static_cast<uint32_t>(index * gi.ElementSize());
        switch (gi.ElementSize()) {
        case 1: link.Store(address, std::vector<uint8_t>{static_cast<uint8_t>(v)}); break;
        case 2: link.Store(address, std::vector<uint16_t>{static_cast<uint16_t>(v)}); break;
        default: link.Store(address, std::vector<uint32_t>{static_cast<uint32_t>(v)}); break;
        }
    }

    // A drawer of the case's trace with side strips on both sides of it.
    void Place(CGraphDrawer& drawer) const {
        const PictureCase& c = GetParam();
        drawer.rTrace = c.trace;
        drawer.rLSpace = {0, c.trace.bottom, c.trace.left, c.trace.bottom + 8};
        drawer.rRSpace = {c.trace.left, c.trace.bottom, 120, c.trace.bottom + 8};
        drawer.m_colours = c.colours;
    }

    FakeLink link;
    TGraphInfo gi;
};

TEST_P(TracePicture, IsWhatTheLinesDrawOnAPainter) {
    CGraphDrawer lines(link);
    Place(lines);
    QImage want = Blank();
    bool wantResult;
    {
        QPainter painter(&want);
        ui::PainterCanvas canvas(painter);
        wantResult = lines.DrawData(canvas, gi);
    }
    const size_t reads = link.reads.size();
    link.reads.clear();

    CGraphDrawer picture(link);
    Place(picture);
    QImage got = Blank();
    EXPECT_EQ(picture.DrawData(got, gi), wantResult);
    EXPECT_EQ(link.reads.size(), reads);
    EXPECT_EQ(FirstDifference(got, want), "");
    EXPECT_NE(want, Blank()) << "something was drawn";

    // Drawn again over its own picture, as the view does, with nothing left of the first.
    link.reads.clear();
    EXPECT_EQ(picture.DrawData(got, gi), wantResult);
    EXPECT_EQ(FirstDifference(got, want), "") << "drawn over itself";
}

// One picture painted again and again, something else changed before each paint: each time it is
// what lines on a painter give over the same picture.
class TraceRepaint : public ::testing::Test {
protected:
    void SetUp() override {
        gi.eDispType = DISPTYPE_WORD;
        gi.bSigned = true;
        gi.lStAddr = 0;
        gi.lFnAddr = 2 * 120000;
        gi.dYBot = -1000;
        gi.dYTop = 1000;
        Noise(1, -1500, 1500);
    }

    // Noise in low..high over the window, a spike to `high` in every thousand samples.
    void Noise(unsigned seed, int16_t low, int16_t high) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(low, high);
        std::vector<int16_t> samples(120000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 1000 == 500 ? high : static_cast<int16_t>(value(random));
        link.Store<int16_t>(0, samples);
    }

    // Each drawer paints as it is placed, lines on a painter into `want` and a picture into `got`.
    void PaintBoth(const char* step, bool sameAsBefore) {
        QImage before = got;
        for (CGraphDrawer* drawer : {&lines, &picture}) {
            drawer->rTrace = trace;
            drawer->rLSpace = {0, trace.bottom, trace.left, trace.bottom + 8};
            drawer->rRSpace = {trace.left, trace.bottom, 120, trace.bottom + 8};
            drawer->m_colours = colours;
        }
        const size_t reads = link.reads.size();
        auto relative = [&](std::optional<size_t> n) { return n ? std::optional(reads + *n) : std::nullopt; };
        link.failingRead = relative(failingRead);
        link.abortAfterReads = relative(abortAfterReads);
        bool wantResult;
        {
            QPainter painter(&want);
            ui::PainterCanvas canvas(painter);
            wantResult = lines.DrawData(canvas, gi);
        }
        link.reads.resize(reads);
        EXPECT_EQ(picture.DrawData(got, gi), wantResult) << step;
        EXPECT_EQ(FirstDifference(got, want), "") << step;
        if (!sameAsBefore) {
            EXPECT_NE(got, before) << step << ": something changed";
        }
    }

    FakeLink link;
    TGraphInfo gi;
    CGraphDrawer lines{link};
    CGraphDrawer picture{link};
    QImage want = Blank();
    QImage got = Blank();
    ui::Rect trace{12, 5, 109, 65};
    TraceColours colours;
    std::optional<size_t> failingRead;
    std::optional<size_t> abortAfterReads;
};

TEST_F(TraceRepaint, IsWhatTheLinesDrawWhateverChangedSinceTheLastPaint) {
    struct Step {
        const char* what;
        std::function<void()> change;
        bool sameAsBefore = false;
    };
    const Step steps[] = {
        {"the first paint", [] {}},
        {"the same again", [] {}, true},
        // A few columns change, then most.
        {"a quiet stretch", [&] { link.Store<int16_t>(2 * 30000, std::vector<int16_t>(3000, 0)); }},
        {"the stretch higher", [&] { link.Store<int16_t>(2 * 30000, std::vector<int16_t>(3000, 300)); }},
        {"noise of another range", [&] { Noise(2, -700, 600); }},
        {"one value", [&] { Noise(3, 200, 200); }},
        {"noise again", [&] { Noise(4, -900, 900); }},
        {"painted over by someone else",
         [&] {
             for (QImage* image : {&want, &got}) {
                 QPainter painter(image);
                 painter.fillRect(QRect(30, 20, 50, 60), QColor(10, 200, 30));
             }
         }},
        {"another drawer painted the picture",
         [&] {
             Noise(5, -300, 300);
             CGraphDrawer other(link);
             other.rTrace = trace;
             {
                 QPainter painter(&want);
                 ui::PainterCanvas canvas(painter);
                 other.DrawData(canvas, gi);
             }
             other.DrawData(got, gi);
             Noise(6, -1500, 1500);
         }},
        {"other colours",
         [&] {
             colours = {ui::RGB(0, 0, 0), ui::RGB(255, 255, 255), ui::RGB(200, 200, 0)};
         }},
        {"the trace moved",
         [&] {
             trace = {20, 10, 100, 70};
         }},
        {"a failed read", [&] { failingRead = 2; }},
        {"the read again", [&] { failingRead.reset(); }},
        {"aborted after the first chunk", [&] { abortAfterReads = 1; }},
        {"not aborted", [&] { abortAfterReads.reset(); }},
        {"a polyline", [&] { gi.lFnAddr = 2 * 300; }},
        {"columns again", [&] { gi.lFnAddr = 2 * 120000; }},
    };
    for (const Step& step : steps) {
        step.change();
        PaintBoth(step.what, step.sameAsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TracePicture, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
