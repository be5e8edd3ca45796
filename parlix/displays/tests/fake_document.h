// A display document of the test's own: the stock fixed font measured on the screen, the
// settings a new view copies and an empty View popup.
#pragma once

#include "parlix/displays/graphview.h"

class FakeGraphDocument : public IGraphDocument {
public:
    ui::Document& Doc() override { return m_doc; }
    const ui::LogFont& DocFont() const override { return m_font; }
    const DocTextMetrics& TextMetrics() const override { return m_metrics; }
    void CalcTextMetrics(ui::Canvas* dc) override { m_metrics = MeasureDocFont(dc, m_font); }
    TGraphInfo& GraphInfo() override { return m_gi; }
    const ui::MenuItem& ViewPopup() const override { return m_popup; }

private:
    ui::Document m_doc;
    ui::LogFont m_font = ui::GetStockFont(ui::StockFont::AnsiFixed);
    DocTextMetrics m_metrics = MeasureDocFont(nullptr, m_font);
    TGraphInfo m_gi;
    ui::MenuItem m_popup{0, "&View", {}};
};
