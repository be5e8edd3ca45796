#include "parlix/documents.h"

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

void CStoreDoc::SaveToNode(CResNode& node) {
    node.GetChild("View", true).SetString("LineOfCommands", L"");
    CPlxBaseDoc::SaveToNode(node);
}

void CStoreDoc::AddString(const QString& text) {
    m_strings.append(text);
    UpdateAllViews(nullptr);
}
