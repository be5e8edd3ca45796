// The display dialogs: the six colours of the graph views, the graph and numeric settings, and
// the graph's X and Y axis ranges. Each settings dialog edits a copy of its caller's record and
// writes it back only on OK; the colour dialog edits the colours in place and puts them back on
// Cancel. A Help button sends the framework's help command to the frame it belongs to.
#pragma once

#include "parlix/displays/display_colours.h"
#include "parlix/displays/graphinfo.h"
#include "parlix/displays/settings_logic.h"
#include "parlix/displays/vexedit.h"
#include "platform/ui/dialog.h"
#include "platform/ui/geometry.h"

#include <QWidget>

#include <functional>
#include <optional>

class CGraphDrawer;

// An owner-drawn swatch: the colour framed in black; a double-click asks for another.
class CColourSwatch : public QWidget {
public:
    CColourSwatch(const ui::COLORREF& colour, QWidget* parent);
    std::function<void()> onDoubleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const ui::COLORREF& m_colour;
};

class CLoadColDlg : public ui::Dialog {
public:
    // Edits `colours` (the program's display colours) in place.
    CLoadColDlg(DisplayColours& colours, QWidget* parent);

    // The colour chooser: the desktop's colour dialog, or none chosen.
    std::function<std::optional<ui::COLORREF>(ui::COLORREF initial, QWidget* parent)> m_chooseColour;

protected:
    void OnInitDialog() override;
    void OnCancel() override;

private:
    void OnSwatch(int index);

    DisplayColours& m_colours;
    ui::COLORREF m_saved[kDisplayColours] = {};  // the colours as they were when the dialog opened
};

class CLoadGraphDlg : public CVexDlg {
public:
    CLoadGraphDlg(TGraphInfo* dest, QWidget* parent);

protected:
    void OnInitDialog() override;
    void OnValidOK() override;

private:
    void ShowValueRange();

    TGraphInfo* m_pDest;
    CGraphSettings m_logic;  // the working copy
    CVexEdit m_start;
    CVexEdit m_end;
    CVexEdit m_yMax;
    CVexEdit m_yMin;
};

class CLoadNumDlg : public CVexDlg {
public:
    // lineHeight: the numeric view's line height in pixels.
    CLoadNumDlg(TGraphInfo* dest, int32_t lineHeight, QWidget* parent);

protected:
    void OnInitDialog() override;
    void OnValidOK() override;

private:
    TGraphInfo* m_pDest;
    CNumSettings m_logic;
    CVexEdit m_start;
    CVexEdit m_width;
};

class CXAxisDlg : public ui::Dialog {
public:
    CXAxisDlg(TGraphInfo* dest, QWidget* parent);

    int32_t m_bWidth = 0;  // the window is given by its width, not its right end

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void EnableWidth();

    TGraphInfo* m_pDest;
    CXAxisRange m_logic;
};

class CYAxisDlg : public ui::Dialog {
public:
    // `drawer` finds the value range of the view's window for Optimise; `view` is the parent.
    CYAxisDlg(TGraphInfo* dest, CGraphDrawer& drawer, QWidget* view);

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void Apply();

    TGraphInfo* m_pDest;
    CGraphDrawer& m_drawer;
    CYAxisRange m_logic;
};
