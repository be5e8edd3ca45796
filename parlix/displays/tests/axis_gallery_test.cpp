// Pictures of the axis windows as a graph places them, for a person to look at.
#include "parlix/displays/expand_button.h"
#include "parlix/displays/tests/gallery.h"
#include "parlix/displays/x_axis.h"
#include "parlix/displays/y_axis.h"
#include "platform/ui/tests/test_fonts.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A trace area with a vertical axis on its left and a horizontal one below, laid out as the
// graph view does: the horizontal axis runs under the vertical one, its scale starting where
// the trace does; the vertical one reaches a little above and below the trace.
class Plot : public QWidget {
public:
    static constexpr int kYWidth = 70;
    static constexpr int kXHeight = 40;
    static constexpr int kOver = 8;    // the vertical axis's margin past each end of the trace
    static constexpr int kRight = 36;  // room for half the last horizontal label

    Plot(int width, int height, double x0, double x1, double y0, double y1, const std::wstring& yTitle = L"",
         const std::wstring& yUnit = L"", int yWidth = kYWidth) {
        resize(width, height);
        const int traceRight = width - kRight;
        const int traceBottom = height - kXHeight;
        trace_ = {yWidth, kOver, traceRight, traceBottom};
        const ui::LogFont font = ui::PointFont(90, ui::test::g_sans.toStdWString());
        x.Create({0, traceBottom, width, height}, this, 140);
        x.SetFont(font);
        x.SetUnitText(L"Addr");
        x.SetMargins(width - traceRight, yWidth, yWidth);
        x.SetRange(x0, x1, true);
        // Above the horizontal axis, so that its lowest label shows in the corner.
        y.Create({0, 0, yWidth, traceBottom + kOver}, this, 142);
        y.SetFont(font);
        y.SetTitle(yTitle);
        y.SetUnitText(yUnit);
        y.SetMargins(kOver, kOver, kOver);
        y.SetRange(y0, y1, true);
    }
    CXAxis x;
    CYAxis y;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QColor(160, 160, 160));
        p.drawRect(ui::ToQt(trace_).adjusted(0, 0, -1, -1));
    }

private:
    ui::Rect trace_;
};

struct PlotCase {
    const char* name;
    int width;
    int height;
    double x0, x1, y0, y1;
    int yWidth = Plot::kYWidth;
};

class AxisGallery : public testing::TestWithParam<PlotCase> {};

TEST_P(AxisGallery, Plot) {
    const PlotCase c = GetParam();
    Plot plot(c.width, c.height, c.x0, c.x1, c.y0, c.y1, L"", L"", c.yWidth);
    SaveScreenshot(&plot, QString("axes_%1").arg(c.name));
}

INSTANTIATE_TEST_SUITE_P(Ranges, AxisGallery,
                         testing::Values(PlotCase{"words_default", 640, 400, 0, 1000, 32767, -32768},
                                         PlotCase{"wide_memory", 900, 300, 0, 65535, 255, 0},
                                         PlotCase{"signed_narrow", 360, 260, -32768, 32767, 1000, -1000},
                                         PlotCase{"fractions", 500, 300, 0, 0.05, 1.5, -0.25},
                                         PlotCase{"large_addresses", 640, 300, 1000000, 2000000, 2147483647,
                                                  -2147483647.0 - 1, 100},
                                         PlotCase{"short_scale_bar", 500, 78, 0, 100, 32767, -32768}),
                         [](const testing::TestParamInfo<PlotCase>& info) { return std::string(info.param.name); });

TEST(AxisGalleryTest, VerticalTitleAndUnit) {
    Plot plot(520, 360, 0, 2000, 10, -10, L"Input", L"mV", 110);
    // Labels in thousands: the unit carries the factor as a raised exponent.
    plot.x.Axis().m_bSIAllowed = 1;
    plot.x.SetRange(0, 2000, true);
    SaveScreenshot(&plot, "axes_titled");
}

TEST(AxisGalleryTest, LeftEdgeAxisWithFlatTitle) {
    QWidget frame;
    frame.resize(140, 300);
    frame.setAutoFillBackground(true);
    CYAxis y;
    y.Create({10, 0, 130, 300}, &frame, 142);
    y.SetFont(ui::PointFont(90, ui::test::g_sans.toStdWString()));
    y.m_bLeftEdge = 1;
    y.m_bFlatTitle = 1;
    y.m_nTitlePos = AXIS_TITLE_CENTRE;
    y.SetTitle(L"Level");
    y.SetUnitText(L"V");
    y.SetMargins(8, 8, 8);
    y.SetRange(5, 0, true);
    SaveScreenshot(&frame, "axes_left_edge");
}

TEST(AxisGalleryTest, ExpandButtons) {
    QWidget frame;
    frame.resize(100, 40);
    CCXButton expand(CXBUTTON_EXPAND, &frame);
    expand.setGeometry(10, 10, 20, 20);
    CCXButton contract(CXBUTTON_CONTRACT, &frame);
    contract.setGeometry(40, 10, 20, 20);
    CCXButton pressed(CXBUTTON_EXPAND, &frame);
    pressed.setGeometry(70, 10, 20, 20);
    pressed.setDown(true);
    SaveScreenshot(&frame, "expand_buttons");
}

}  // namespace
