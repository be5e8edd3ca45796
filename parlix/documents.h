// The four documents of the program: the terminal, the string store and the two data displays.
// Each has the program's font and keeps its window in the setup file.
#pragma once

#include "parlix/commandload.h"
#include "parlix/displays/graphview.h"
#include "parlix/displays/numview.h"
#include "parlix/sendpipeline.h"
#include "parlix/setupio.h"
#include "parlix/stringstore.h"
#include "platform/ui/docview.h"
#include "platform/ui/fonts.h"

class CParlixView;

class CPlxBaseDoc : public ui::Document, public ISetupPart {
public:
    explicit CPlxBaseDoc(QObject* parent = nullptr);

    // The stock fixed font and the 800 x 900 document size.
    void SetDefaultFont();
    // The frame whose window area shows the document's views.
    void SetFrame(ui::MdiFrame* frame) { m_pFrame = frame; }
    // The font of every view of the document.
    virtual void SetDocFont(const ui::LogFont& font);
    const ui::LogFont& DocFont() const { return m_font; }
    // Placement of the document's first window in the child "View".
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

protected:
    ui::MdiFrame* m_pFrame = nullptr;
    ui::LogFont m_font;
    QSize m_docSize{0, 0};
};

// The terminal: its text lives in its one view.
class CParlixDoc : public CPlxBaseDoc, public ITerminalText {
public:
    static constexpr int kTextCap = 16000;

    void AddText(const std::wstring& text, bool bNewLine) override;
    void ClearText();
    void LoadFromNode(CResNode& node) override;

private:
    CParlixView* TextView() const;

    // The text's revision after the last output: another one means the user has typed since.
    int m_outputRevision = -1;
};

// The string store: the lines the user keeps to send again. Each change updates the views
// with the index of the line to select as hint.
class CStoreDoc : public CPlxBaseDoc {
public:
    int GetSize() const { return m_strings.GetSize(); }
    std::wstring GetString(int index) const { return m_strings.GetString(index); }
    void AddString(const std::wstring& text);
    void DeleteString(int index);
    void ClearAll();
    // The names that the lines use, in store order.
    void CollectCommands(CommandNameSet& names) const;

    // Its window's "View" (the view's keys, then the placement), then the lines.
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

private:
    CStringStore m_strings;
};

// A data display: one document for the whole run, with one or more views (Duplicate opens
// more), each kept in the setup file under "View0", "View1", ... with its frame's placement.
template <class TView>
class TDisplayDoc : public CPlxBaseDoc, public IGraphDocument {
public:
    // mode: the settings' display mode; popupMenu: the menu whose View popup the views show;
    // bKeysFirst: a view's keys are written before its placement.
    TDisplayDoc(CDisplayLink& link, int32_t mode, int popupMenu, bool bKeysFirst);

    // The document font, measured again, for every view.
    void SetDocFont(const ui::LogFont& font) override;
    // Another view of the document in a frame of its own, with the settings of the first view.
    TView* OnWindowNew();
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

    ui::Document& Doc() override { return *this; }
    const ui::LogFont& DocFont() const override { return m_font; }
    const DocTextMetrics& TextMetrics() const override { return m_metrics; }
    void CalcTextMetrics(ui::Canvas* dc) override { m_metrics = MeasureDocFont(dc, m_font); }
    TGraphInfo& GraphInfo() override { return m_gi; }
    const ui::MenuItem& ViewPopup() const override;
    TView* ViewAt(size_t i) const { return static_cast<TView*>(Views().at(i)); }

private:
    // Opens a view in a new frame of the main frame; the last view cannot be closed.
    TView* OpenView();

    CDisplayLink& m_link;
    TGraphInfo m_gi;
    int m_popupMenu;
    bool m_bKeysFirst;
    DocTextMetrics m_metrics;
};

// The graph display.
class CDispDoc : public TDisplayDoc<CDispView> {
public:
    explicit CDispDoc(CDisplayLink& link);
    // The program's colours reach every view that is not in black and white.
    void UpdateColours();
};

// The numeric display.
class CNumDoc : public TDisplayDoc<CNumView> {
public:
    explicit CNumDoc(CDisplayLink& link);
};
