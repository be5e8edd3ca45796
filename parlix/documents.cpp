#include "parlix/documents.h"

#include "parlix/mainframe.h"
#include "parlix/records.h"
#include "parlix/views.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

CPlxBaseDoc::CPlxBaseDoc(QObject* parent) : ui::Document(parent) { SetDefaultFont(); }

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

QWidget* FrameOf(const ui::Document& doc) {
    return doc.Views().empty() ? nullptr : doc.Views().front()->Widget()->parentWidget();
}

}  // namespace

void CPlxBaseDoc::SaveToNode(CResNode& node) {
    if (QWidget* frame = FrameOf(*this)) SaveViewPlacement(node, ToRecord(ui::GetWindowPlacement(frame)));
}

void CPlxBaseDoc::LoadFromNode(CResNode& node) {
    QWidget* frame = FrameOf(*this);
    if (auto placement = LoadViewPlacement(node); placement && frame != nullptr)
        ui::SetWindowPlacement(frame, FromRecord(*placement));
    UpdateAllViews(nullptr);
}

// ---- Terminal --------------------------------------------------------------------------------

CParlixView* CParlixDoc::TextView() const {
    return Views().empty() ? nullptr : static_cast<CParlixView*>(Views().front());
}

void CParlixDoc::AddText(const std::wstring& text, bool bNewLine) {
    CParlixView* view = TextView();
    if (view != nullptr) {
        QTextDocument* doc = view->document();
        // The oldest lines go first, a single overlong line whole; the cap is applied before
        // the new text, so the text may pass it until the next call.
        while (doc->characterCount() - 1 > kTextCap) {
            QTextCursor head(doc);
            QTextBlock second = doc->firstBlock().next();
            if (second.isValid()) head.setPosition(second.position(), QTextCursor::KeepAnchor);
            else head.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            head.removeSelectedText();
        }
        QString added = QString::fromStdWString(text);
        added.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        if (bNewLine) added += u'\n';
        QTextCursor end = view->textCursor();
        end.movePosition(QTextCursor::End);
        end.insertText(added);
        view->setTextCursor(end);
        view->ensureCursorVisible();
    }
    SetModifiedFlag(false);
}

void CParlixDoc::ClearText() {
    CParlixView* view = TextView();
    if (view == nullptr) return;
    view->clear();
    SetModifiedFlag(false);
}

void CParlixDoc::LoadFromNode(CResNode& node) {
    ClearText();
    CPlxBaseDoc::LoadFromNode(node);
}

// ---- String store ----------------------------------------------------------------------------

void CStoreDoc::SetMainFrame(CMainFrame* frame) {
    CPlxBaseDoc::SetMainFrame(frame);
    m_pChatDoc = frame != nullptr ? frame->ChatDoc() : nullptr;
}

void CStoreDoc::AddString(const std::wstring& text) {
    const int index = m_strings.AddString(text);
    if (index >= 0) UpdateAllViews(nullptr, index);
}

void CStoreDoc::DeleteString(int index) {
    m_strings.DeleteString(index);
    UpdateAllViews(nullptr, 0);
}

void CStoreDoc::ClearAll() {
    if (m_strings.ClearAll()) UpdateAllViews(nullptr, 0);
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
    m_strings.LoadFromNode(node);
    CPlxBaseDoc::LoadFromNode(node);  // the placement, then the views with hint 0
}
