/*
 * Shows the test log in an editable text view and lets the user save, open, print, mail and clear
 * it. Lines written through AddLine move to the window's thread, where ProbeLog trims the oldest
 * text and appends through the view's LogEdit methods. The view keeps two flags, both raised by a
 * change of text: one enables Save As and Send Mail, the other makes SaveModified ask before the
 * log is replaced. Code that loads or empties the log must therefore clear the flags after it
 * changes the text, not before.
 */
#include "probe/logview.h"

#include "probe/device_thread.h"
#include "probe/resources.h"

#include "platform/ui/notifier.h"
#include "platform/ui/printing.h"
#include "platform/ui/text_edit_commands.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace probe;

// ---- Document ------------------------------------------------------------------------------------

CZelkProbeDoc::CZelkProbeDoc() {
    SetTitle(QStringLiteral("Untitled"));
    OnCommand(ID_FILE_SAVE_AS, [this] { SaveAs(GetView()); });
    OnCommand(ID_FILE_SAVE, [this] {
        if (m_path.isEmpty())
            SaveAs(GetView());
        else
            Serialize(m_path);
    });
    // Asks the view's flag, not the document's: OnLineAdded clears the document's flag after each
    // line, so that one would leave the command disabled for a log full of test output.
    OnUpdateCommandUI(ID_FILE_SAVE_AS,
                      [this](ui::CmdUI& cmd) { cmd.Enable(Edit() != nullptr && Edit()->GetModify()); });
    OnCommand(ID_FILE_SEND_MAIL, [this] {
        if (CZelkProbeView* view = GetView(); view != nullptr && !SendLogByMail(view->RawText()))
            ui::AfxMessageBox(QStringLiteral("Unable to send mail: no mail program is set up on this desktop."),
                              ui::MB_ICONWARNING);
    });
    OnUpdateCommandUI(ID_FILE_SEND_MAIL,
                      [this](ui::CmdUI& cmd) { cmd.Enable(Edit() != nullptr && Edit()->GetModify()); });
}

bool SendLogByMail(const QString& rawText) {
    QString mailer = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (mailer.isEmpty()) return false;
    // A folder of the user's own, so no other user can swap the file before it is sent.
    QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("ZelkProbe-mail"));
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(QDir(folder).filePath(QStringLiteral("ZelkProbe log.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rawText.toUtf8()) < 0) return false;
    // Closing writes out what is still buffered, so the mail program finds the whole text when it
    // opens the file.
    file.close();
    // The arguments go to the program as they are, through no shell.
    return QProcess::startDetached(mailer, {QStringLiteral("--attach"), file.fileName()});
}

// Null while no view is attached or the first one is of another class; callers test for it.
CZelkProbeView* CZelkProbeDoc::GetView() const {
    return Views().empty() ? nullptr : dynamic_cast<CZelkProbeView*>(Views().front());
}

bool CZelkProbeDoc::Serialize(const QString& path) {
    CZelkProbeView* view = GetView();
    if (view == nullptr) return false;
    QFile file(path);
    // The flush brings out a write error that buffering would hide until the file closes, so a log
    // that failed to reach the file is not marked as saved.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(view->RawText().toUtf8()) < 0 ||
        !file.flush()) {
        ui::AfxMessageBox(QStringLiteral("Unable to save the log to %1: %2").arg(path, file.errorString()),
                          ui::MB_ICONERROR);
        return false;
    }
    // The modify flag stays up so that Save As and Send Mail remain enabled after a save; SetSaved
    // alone stops SaveModified from asking.
    view->SetModify(true);
    view->SetSaved();
    SetPathName(path);
    return true;
}

bool CZelkProbeDoc::Open(const QString& path) {
    CZelkProbeView* view = GetView();
    if (view == nullptr) return false;
    QFile file(path);
    QString why;
    QString text;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8(bytes);
        // A NUL byte is valid UTF-8, so the decoder reports no error for it and it needs its own
        // test. An empty file passes both and opens as an empty log.
        if (utf8.hasError() || bytes.contains('\0')) why = QStringLiteral("it does not hold text");
    }
    if (!why.isEmpty()) {
        ui::AfxMessageBox(strings.Load(IDS_OPEN_FAILED).arg(path, why), ui::MB_ICONERROR);
        return false;
    }
    // The view is touched only once every check has passed. Setting the text raises both view
    // flags through contentsChanged, so they are cleared after it.
    view->SetRawText(text);
    view->SetModify(false);
    view->SetSaved();
    SetModifiedFlag(false);
    SetPathName(path);
    return true;
}

bool CZelkProbeDoc::SaveModified(QWidget* parent) {
    CZelkProbeView* view = GetView();
    if (view == nullptr || !view->HasUnsavedText()) return true;
    switch (ui::AfxMessageBox(strings.Load(IDS_ASK_TO_SAVE).arg(Title()), ui::MB_YESNOCANCEL | ui::MB_ICONWARNING)) {
    // A log without a path goes through Save As, and cancelling that dialog also gives false, so
    // the caller keeps the log.
    case ui::IDYES: return m_path.isEmpty() ? SaveAs(parent) : Serialize(m_path);
    case ui::IDNO: return true;
    default: return false;
    }
}

void CZelkProbeDoc::AddLine(const std::wstring& text, bool newline) {
    // The qualified call runs the base version; a plain AddLine would come back here without end.
    // The lambda holds references to the arguments, so it must run before this call returns.
    DeviceThread::OnGui([&] { ProbeLog::AddLine(text, newline); });
}

bool CZelkProbeDoc::SaveAs(QWidget* parent) {
    // "ZELKPROBE Application\nZelkProbe\nZELKPROBE Doc\nText files (*.txt)\n.txt": filter and extension.
    const QString docString = strings.Load(IDR_MAINFRAME);
    // Sections count from 0: 3 is "Text files (*.txt)" and 4 is ".txt", so an unnamed log is
    // offered as "Untitled.txt".
    const QString filter = docString.section(u'\n', 3, 3);
    const QString extension = docString.section(u'\n', 4, 4);
    QString suggested = m_path.isEmpty() ? Title() : m_path;
    if (QFileInfo(suggested).suffix().isEmpty()) suggested += extension;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), suggested, filter);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += extension;
    return Serialize(path);
}

void CZelkProbeDoc::DeleteContents() {
    if (CZelkProbeView* view = GetView()) {
        view->RemoveAll();
        view->SetModify(false);
        view->SetSaved();
    }
    SetModifiedFlag(false);
}

void CZelkProbeDoc::SetPathName(const QString& path) {
    m_path = path;
    SetTitle(path.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path).fileName());
}

// ---- View ----------------------------------------------------------------------------------------

CZelkProbeView::CZelkProbeView(CZelkProbeDoc* doc, QWidget* parent) : QPlainTextEdit(parent), ui::View(doc) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_modified = true;
        m_unsaved = true;
    });
    // From here on ProbeLog has an edit to write to; before this its AddLine drops the text.
    doc->SetEdit(this);
    if (!SetLogFont(ui::PointFont(100, L"Courier New", logicalDpiY())))
        ui::AfxMessageBox(QStringLiteral("Failed to create initial fixed font"), ui::MB_ICONERROR);

    OnCommand(ID_VIEW_FONT, [this] { OnViewFont(); });
    ui::BindTextEditCommands(*this, *this);
    OnCommand(ID_EDIT_SELECT_ALL, [this] { selectAll(); });

    // The printer font is the screen font.
    auto printout = [this] { return ui::TextPrintout(RawText().split(QStringLiteral("\r\n")), m_font, logicalDpiY()); };
    // The handler keeps its own copy of printout, which outlives the constructor, and calls it on
    // each command, so the current text and font are printed.
    OnCommand(ID_FILE_PRINT, [this, printout] {
        ui::TextPrintout job = printout();
        ui::PrintWithDialog(this, job);
    });
    OnCommand(ID_FILE_PRINT_PREVIEW, [this, printout] {
        ui::TextPrintout job = printout();
        ui::PrintPreview(this, job);
    });
    OnCommand(ID_FILE_PRINT_SETUP, [this] { ui::PageSetup(this); });
}

bool CZelkProbeView::SetLogFont(const ui::LogFont& font) {
    QFont qfont = ui::ToQFont(font);
    // A font without a family is refused before anything changes, so m_font and the widget's font
    // stay in step.
    if (qfont.family().isEmpty()) return false;
    m_font = font;
    setFont(qfont);
    return true;
}

void CZelkProbeView::OnViewFont() {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font(), this, QStringLiteral("Font"));
    if (!ok) return;
    if (!SetLogFont(ui::FromQFont(chosen)))
        ui::AfxMessageBox(QStringLiteral("Failed to create selected font"), ui::MB_ICONERROR);
}

QString CZelkProbeView::RawText() const {
    QString text = toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// Qt counts one character per separator plus a final one. "ab\r\ncd" gives 6 characters and 2
// blocks: 6 - 1 + 2 - 1 = 6, the length as saved; an empty log gives 0.
size_t CZelkProbeView::Length() const {
    const QTextDocument* doc = document();
    // Each block separator stands for the two characters of "\r\n".
    return static_cast<size_t>(doc->characterCount() - 1 + doc->blockCount() - 1);
}

bool CZelkProbeView::HasSecondLine() const { return document()->blockCount() > 1; }

template <class Edit>
void CZelkProbeView::ProgramEdit(Edit edit) {
    // Turning undo off also discards the steps already stored, so the user's own edits can't be
    // undone after a program write.
    document()->setUndoRedoEnabled(false);
    edit();
    document()->setUndoRedoEnabled(true);
}

void CZelkProbeView::RemoveFirstLine() {
    ProgramEdit([this] {
        QTextCursor cursor(document());
        // Selects from the start of the text to the start of the second line, line end included.
        // With a single line the cursor can't move and nothing is removed, which is why AddLine
        // asks HasSecondLine first.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
}

void CZelkProbeView::RemoveAll() {
    ProgramEdit([this] {
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    });
}

void CZelkProbeView::SetRawText(const QString& text) {
    ProgramEdit([this, &text] {
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        setPlainText(plain);
    });
    moveCursor(QTextCursor::End);
}

void CZelkProbeView::Append(const std::wstring& text) {
    ProgramEdit([this, &text] {
        // A separate cursor, so the text lands at the end wherever the user has put the caret or a
        // selection.
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        QString piece = QString::fromStdWString(text);
        piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        cursor.insertText(piece);
        setTextCursor(cursor);
    });
    // Set here as well, since appending an empty string need not make the document signal a
    // change.
    m_modified = true;
    ensureCursorVisible();
}
