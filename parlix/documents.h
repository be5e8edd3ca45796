// The four documents of the program: the terminal, the string store and the two data displays.
// Each has the program's font and keeps its window in the setup file. The displays are
// stand-ins here, with views that only say what they will show.
#pragma once

#include "parlix/displays/graphview.h"
#include "parlix/sendpipeline.h"
#include "parlix/setupio.h"
#include "parlix/stringstore.h"
#include "platform/ui/docview.h"
#include "platform/ui/fonts.h"

class CMainFrame;
class CParlixView;

class CPlxBaseDoc : public ui::Document, public ISetupPart {
public:
    explicit CPlxBaseDoc(QObject* parent = nullptr);

    // The stock fixed font and the 800 x 900 document size.
    void SetDefaultFont();
    virtual void SetMainFrame(CMainFrame* frame) { m_pMainFrame = frame; }
    // The font of every view of the document.
    virtual void SetDocFont(const ui::LogFont& font);
    const ui::LogFont& DocFont() const { return m_font; }
    // Placement of the document's first window in the child "View".
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

protected:
    CMainFrame* m_pMainFrame = nullptr;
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
};

// The string store: the lines the user keeps to send again. Each change updates the views
// with the index of the line to select as hint.
class CStoreDoc : public CPlxBaseDoc {
public:
    void SetMainFrame(CMainFrame* frame) override;
    CParlixDoc* ChatDoc() const { return m_pChatDoc; }

    int GetSize() const { return m_strings.GetSize(); }
    std::wstring GetString(int index) const { return m_strings.GetString(index); }
    void AddString(const std::wstring& text);
    void DeleteString(int index);
    void ClearAll();

    // Its window's "View" (the view's keys, then the placement), then the lines.
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

private:
    CParlixDoc* m_pChatDoc = nullptr;
    CStringStore m_strings;
};

// The graph display: one document for the whole run, with one or more views (Duplicate opens
// more), each kept in the setup file under "View0", "View1", ... with its frame's placement.
class CDispDoc : public CPlxBaseDoc, public IGraphDocument {
public:
    explicit CDispDoc(CDisplayLink& link);

    // The document font, measured again, for every view.
    void SetDocFont(const ui::LogFont& font) override;
    // The program's colours reach every view that is not in black and white.
    void UpdateColours();
    // Another view of the document in a frame of its own, with the settings of the first view.
    CDispView* OnWindowNew();
    void SaveToNode(CResNode& node) override;
    void LoadFromNode(CResNode& node) override;

    ui::Document& Doc() override { return *this; }
    const ui::LogFont& DocFont() const override { return m_font; }
    const DocTextMetrics& TextMetrics() const override { return m_metrics; }
    void CalcTextMetrics(ui::Canvas* dc) override { m_metrics = MeasureDocFont(dc, m_font); }
    TGraphInfo& GraphInfo() override { return m_gi; }
    const ui::MenuItem& ViewPopup() const override;
    CDispView* ViewAt(size_t i) const { return static_cast<CDispView*>(Views().at(i)); }

private:
    // Opens a view in a new frame of the main frame; the last view cannot be closed.
    CDispView* OpenView();

    CDisplayLink& m_link;
    TGraphInfo m_gi{DISPMODE_GRAPH};
    DocTextMetrics m_metrics;
};

// A display's stand-in. Its element stays empty: the displays keep their windows under keys of
// their own ("nWindows", "View0", ...), which the stand-in must not write in another form.
class CDisplayDoc : public CPlxBaseDoc {
public:
    void SaveToNode(CResNode&) override {}
    void LoadFromNode(CResNode&) override {}
};
