// The numeric view: a window of device memory as rows of numbers, each row the byte address of
// its first element and the elements in decimal or hexadecimal. It scrolls over the whole text,
// reads again on demand or every second (never while the terminal's traffic waits), edits its
// settings in the numeric dialog, prints over as many pages as the rows need and keeps its
// state in the setup file.
#pragma once

#include "parlix/displays/graphinfo.h"
#include "parlix/displays/graphview.h"
#include "platform/ui/docview.h"
#include "platform/ui/printing.h"
#include "platform/ui/timers.h"

#include <QAbstractScrollArea>

#include <string>
#include <vector>

class CDisplayLink;
class CResNode;

class CNumView : public QAbstractScrollArea, public ui::View, public ui::Printable {
public:
    static constexpr int kTimerId = 5;
    static constexpr int kTimerMs = 1000;
    // Elements read from the device at a time.
    static constexpr int32_t kChunk = 50000;

    CNumView(IGraphDocument& doc, CDisplayLink& link);

    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    void OnUpdate(ui::View* sender, intptr_t hint, QObject* hintObject) override;

    // The rows are read again at the next paint and the scroll size follows the settings.
    void Refresh();
    void ApplyGraphInfo(const TGraphInfo& gi);
    void OnContinualUpdate();
    void OnNumSettings();
    // The rows as last read to the clipboard as text; nothing when there are none.
    void OnEditCopy();

    void SaveToNode(CResNode& node) const;
    void LoadFromNode(CResNode& node);

    bool OnPreparePrinting(ui::PrintInfo& info) override;
    void OnBeginPrinting(ui::Canvas& dc, ui::PrintInfo& info) override;
    void OnPrint(ui::Canvas& dc, ui::PrintInfo& info) override;
    void OnEndPrinting(ui::Canvas& dc, ui::PrintInfo& info) override;

    const TGraphInfo& GetGraphInfo() const { return m_gi; }
    bool IsContinual() const { return bIsCont; }
    int32_t RowNum() const { return rowNum; }
    // The rows as last read, and the transfer error that stopped the read (empty when none).
    const std::vector<std::string>& Rows() const { return m_rows; }
    const QString& ErrorText() const { return m_error; }
    // Device reads made by paints so far.
    int Reads() const { return m_nReads; }
    // The document size in pixels: the widest row and every row.
    QSize DocSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnTimer();
    void UpdateScrollBars();
    // The rows of gi's window, read in chunks; false with the error text on a failed read.
    bool ReadRows(const TGraphInfo& gi, std::vector<std::string>& rows, QString& error);

    IGraphDocument& m_doc;
    CDisplayLink& m_link;
    bool bIsCont = false;
    int m_nTimer = 0;
    int32_t rowNum = 0;
    TGraphInfo m_gi{DISPMODE_NUMERIC};
    ui::LogFont m_printFont;
    ui::TimerHost m_timers;
    // The rows as last read, shown again while no read may be made.
    std::vector<std::string> m_rows;
    QString m_error;
    bool m_bStale = true;
    bool m_bPrinting = false;
    int m_nReads = 0;
};
