/*
 * Implements the documents' fonts, text and lines, and what they keep in the setup file. A change
 * is made in the document and then passed to the views through UpdateAllViews, except in the
 * terminal, whose text is held and edited in its view. The terminal and the store leave the window
 * placement to CPlxBaseDoc, while the displays write one node for each view themselves. A display
 * document needs SetFrame before it can open a window, because OpenView gives null without a
 * frame.
 */
#include "parlix/documents.h"

#include "parlix/records.h"
#include "parlix/resources.h"
#include "parlix/views.h"
#include "parlix/windowarrangement.h"

#include <QMdiArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

CPlxBaseDoc::CPlxBaseDoc(QObject* parent) : ui::Document(parent) {
    SetDefaultFont();
    // Ahead of the window area's own cascade, which sizes each window by its contents' hint.
    OnCommand(ui::ID_WINDOW_CASCADE, [this] {
        // The frame is read when the command comes, not when the handler is set, because SetFrame
        // is called only after construction.
        if (m_pFrame != nullptr) CascadeWindows(*m_pFrame->MdiArea());
    });
}

void CPlxBaseDoc::SetDefaultFont() {
    m_docSize = QSize(800, 900);
    m_font = ui::GetStockFont(ui::StockFont::AnsiFixed);
}

void CPlxBaseDoc::SetDocFont(const ui::LogFont& font) {
    m_font = font;
    for (ui::View* view : Views()) view->Widget()->setFont(ui::ToQFont(m_font));
    UpdateAllViews(nullptr);
}

namespace {

// The first view's parent widget is its frame; null when the document has no view, and both
// callers must allow for that.
QWidget* FrameOf(const ui::Document& doc) {
    return doc.Views().empty() ? nullptr : doc.Views().front()->Widget()->parentWidget();
}

}  // namespace

void CPlxBaseDoc::SaveToNode(CResNode& node) {
    if (QWidget* frame = FrameOf(*this)) SaveViewPlacement(node, ToRecord(ui::GetWindowPlacement(frame)));
}

void CPlxBaseDoc::LoadFromNode(CResNode& node) {
    QWidget* frame = FrameOf(*this);
    // A node without a placement leaves the window where it is, but the views are still updated
    // below.
    if (auto placement = LoadViewPlacement(node); placement && frame != nullptr)
        ui::SetWindowPlacement(frame, FromRecord(*placement));
    UpdateAllViews(nullptr);
}

// ---- Terminal --------------------------------------------------------------------------------

CParlixView* CParlixDoc::TextView() const {
    return Views().empty() ? nullptr : static_cast<CParlixView*>(Views().front());
}

// Appends output at the end of the view's text. The order matters: the open typed line is detected
// before the trimming, which changes the revision itself, and the new revision is stored last, so
// that the program's own edits do not count as typing at the next call.
void CParlixDoc::AddText(const std::wstring& text, bool bNewLine) {
    CParlixView* view = TextView();
    if (view != nullptr) {
        QTextDocument* doc = view->document();
        // The user typed since the last output and left the line open: the output starts on a
        // line of its own rather than run on from the typed text.
        const bool typedLineOpen = doc->revision() != m_outputRevision && !doc->lastBlock().text().isEmpty();
        // The oldest lines go first, a single overlong line whole; the cap is applied before
        // the new text, so the text may pass it until the next call.
        while (doc->characterCount() - 1 > kTextCap) {
            QTextCursor head(doc);
            QTextBlock second = doc->firstBlock().next();
            if (second.isValid())
                head.setPosition(second.position(), QTextCursor::KeepAnchor);
            else
                head.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            // The selection reaches to the start of the second line, so the first line goes
            // together with its line break. A single line of 20000 characters is removed entirely,
            // which leaves a count of 1 and ends the loop.
            head.removeSelectedText();
        }
        QString added = QString::fromStdWString(text);
        // The pairs are replaced before the lone returns, otherwise each pair would become two
        // line breaks: "a\r\nb\rc" gives three lines, not four.
        added.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        if (bNewLine) added += u'\n';
        if (typedLineOpen) added.prepend(u'\n');
        QTextCursor end = view->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(added);
        // textCursor() gave a copy, so the view's own cursor moves to the end only here, and
        // ensureCursorVisible then scrolls to it.
        view->setTextCursor(end);
        view->ensureCursorVisible();
        m_outputRevision = doc->revision();
    }
    SetModifiedFlag(false);
}

void CParlixDoc::ClearText() {
    CParlixView* view = TextView();
    if (view == nullptr) return;
    view->clear();
    // Clearing changes the revision too; storing it keeps the next AddText from taking that for
    // typing.
    m_outputRevision = view->document()->revision();
    SetModifiedFlag(false);
}

void CParlixDoc::LoadFromNode(CResNode& node) {
    ClearText();
    CPlxBaseDoc::LoadFromNode(node);
}

// ---- String store ----------------------------------------------------------------------------

void CStoreDoc::AddString(const std::wstring& text) {
    const int index = m_strings.AddString(text);
    // A negative index means that no line is to be selected, and the views are then left as they
    // are.
    if (index >= 0) UpdateAllViews(nullptr, index);
}

void CStoreDoc::DeleteString(int index) {
    m_strings.DeleteString(index);
    UpdateAllViews(nullptr, 0);
}

void CStoreDoc::ClearAll() {
    if (m_strings.ClearAll()) UpdateAllViews(nullptr, 0);
}

void CStoreDoc::CollectCommands(CommandNameSet& names) const {
    for (int i = 0; i < GetSize(); ++i) ScanCommandNames(names, GetString(i));
}

namespace {

CStoreView* StoreView(const CStoreDoc& doc) {
    return doc.Views().empty() ? nullptr : static_cast<CStoreView*>(doc.Views().front());
}

}  // namespace

void CStoreDoc::SaveToNode(CResNode& node) {
    CResNode view = node.GetChild("View", true);
    if (CStoreView* first = StoreView(*this)) first->SaveToNode(view);
    CPlxBaseDoc::SaveToNode(node);
    m_strings.SaveToNode(node);
}

void CStoreDoc::LoadFromNode(CResNode& node) {
    // The lines are read first because the base class ends by updating the views, which must find
    // the new lines by then.
    m_strings.LoadFromNode(node);
    CPlxBaseDoc::LoadFromNode(node);  // the placement, then the views with hint 0
}

// ---- Data displays --------------------------------------------------------------------------

template <class TView>
TDisplayDoc<TView>::TDisplayDoc(CDisplayLink& link, int32_t mode, int popupMenu, bool bKeysFirst)
    : m_link(link), m_gi(mode), m_popupMenu(popupMenu), m_bKeysFirst(bKeysFirst) {
    // The base constructor has already set the stock font, so there is a font to measure before
    // the first view asks for the metrics.
    CalcTextMetrics(nullptr);
    OnCommand(parlix::ID_WINDOW_NEW, [this] { OnWindowNew(); });
    // No more windows than a setup file may bring back.
    OnUpdateCommandUI(parlix::ID_WINDOW_NEW,
                      [this](ui::CmdUI& cmd) { cmd.Enable(GetViewCount() < kMaxDisplayWindows); });
}

template <class TView>
void TDisplayDoc<TView>::SetDocFont(const ui::LogFont& font) {
    m_font = font;
    // Measured before the views are updated, so that they do not draw the new font with the old
    // metrics.
    CalcTextMetrics(nullptr);
    UpdateAllViews(nullptr);
}

template <class TView>
const ui::MenuItem& TDisplayDoc<TView>::ViewPopup() const {
    return parlix::Menu(m_popupMenu).at(2);
}

template <class TView>
TView* TDisplayDoc<TView>::OpenView() {
    if (m_pFrame == nullptr) return nullptr;
    // Taken before the new view is made, so it is the frame of the last older view; null for the
    // first window.
    const QWidget* from = Views().empty() ? nullptr : ViewAt(Views().size() - 1)->parentWidget();
    auto* view = new TView(*this, m_link);
    ui::ChildFrame* child = m_pFrame->AddView(view);
    PlaceNewWindow(*m_pFrame->MdiArea(), child, from);
    // The frame's own document decides: its last view stays.
    child->canClose = [this] { return GetViewCount() >= 2; };
    view->OnInitialUpdate();
    child->show();
    return view;
}

template <class TView>
TView* TDisplayDoc<TView>::OnWindowNew() {
    // A new view starts from m_gi, which is refreshed here with the first view's present settings.
    // With no view yet, m_gi still holds what the constructor made from the mode.
    if (!Views().empty()) m_gi = ViewAt(0)->GetGraphInfo();
    TView* view = OpenView();
    if (view != nullptr) m_pFrame->MdiArea()->setActiveSubWindow(static_cast<QMdiSubWindow*>(view->parentWidget()));
    return view;
}

template <class TView>
void TDisplayDoc<TView>::SaveToNode(CResNode& node) {
    for (size_t i = 0; i < Views().size(); ++i) {
        CResNode viewNode = node.GetChild(("View" + std::to_string(i)).c_str(), true);
        if (!viewNode.IsValid()) continue;
        if (m_bKeysFirst) ViewAt(i)->SaveToNode(viewNode);
        viewNode.SetPlacement(ToRecord(ui::GetWindowPlacement(ViewAt(i)->parentWidget())));
        if (!m_bKeysFirst) ViewAt(i)->SaveToNode(viewNode);
    }
    node.PutInt("nWindows", GetViewCount());
}

template <class TView>
void TDisplayDoc<TView>::LoadFromNode(CResNode& node) {
    // A missing count, zero or a negative number gives one window. With three views open and a
    // count of 1, the last two frames are deleted; with one view open and a count of 3, two more
    // are opened.
    const int n = std::max(node.GetInt("nWindows", 1), 1);
    // Surplus views go with their frames, from the last.
    while (GetViewCount() > n) delete ViewAt(Views().size() - 1)->parentWidget();
    // The work is done in the condition; a null view ends the loop, which would otherwise run for
    // ever without a frame.
    while (GetViewCount() < n && OnWindowNew() != nullptr) {
    }
    for (int j = 0; j < n && j < GetViewCount(); ++j) {
        CResNode viewNode = node.FindChild(("View" + std::to_string(j)).c_str());
        // A view without a node of its own keeps its present settings and place.
        if (!viewNode.IsValid()) continue;
        ViewAt(j)->LoadFromNode(viewNode);
        ResPlacement placement;
        if (viewNode.GetPlacement(placement) == 0)
            ui::SetWindowPlacement(ViewAt(j)->parentWidget(), FromRecord(placement));
    }
    UpdateAllViews(nullptr);
}

// The member functions are defined in this source file, so each view type has to be instantiated
// here for other files to link with it.
template class TDisplayDoc<CDispView>;
template class TDisplayDoc<CNumView>;

CDispDoc::CDispDoc(CDisplayLink& link) : TDisplayDoc(link, DISPMODE_GRAPH, parlix::IDR_DISPTYPE, false) {}

void CDispDoc::UpdateColours() {
    // Every view takes the colours before the common update redraws them.
    for (ui::View* view : Views()) static_cast<CDispView*>(view)->UseProgramColours();
    CalcTextMetrics(nullptr);
    UpdateAllViews(nullptr);
}

CNumDoc::CNumDoc(CDisplayLink& link) : TDisplayDoc(link, DISPMODE_NUMERIC, parlix::IDR_NUMTYPE, true) {}
