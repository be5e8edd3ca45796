// The log document and its edit view: the view's editable text is the log, which the document
// writes through ProbeLog, saves as raw text and prints.
#pragma once

#include "probe/log.h"

#include "platform/ui/docview.h"
#include "platform/ui/fonts.h"

#include <QPlainTextEdit>
#include <QString>

class CZelkProbeView;

class CZelkProbeDoc : public ui::Document, public ProbeLog {
public:
    CZelkProbeDoc();
    CZelkProbeView* GetView() const;
    // Writes the edit control's whole text to `path`, then sets its modify flag.
    bool Serialize(const QString& path);
    // Save As: asks for a file name (the document string's filter) and saves.
    bool SaveAs(QWidget* parent);
    const QString& PathName() const { return m_path; }
    // A new, empty log.
    void DeleteContents();
    void SetPathName(const QString& path);
    // Shows the text of a saved log and names the log after it. A file that is not text (not
    // UTF-8, or holding a NUL) is refused with a message, so that saving never writes it anew
    // with less; the log stays as it was.
    bool Open(const QString& path);
    // Before the log is replaced: a log changed since it was last saved or opened is offered
    // for saving (Yes, No, Cancel); false when the user cancelled or the save failed.
    bool SaveModified(QWidget* parent);
    // On the window's thread, from whichever thread writes.
    void AddLine(const std::wstring& text, bool newline = true) override;

protected:
    void OnLineAdded() override { SetModifiedFlag(false); }

private:
    QString m_path;
};

class CZelkProbeView : public QPlainTextEdit, public ui::View, public LogEdit {
public:
    explicit CZelkProbeView(CZelkProbeDoc* doc, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    CZelkProbeDoc* GetDocument() const { return static_cast<CZelkProbeDoc*>(ui::View::GetDocument()); }

    // The text with "\r\n" line ends, as it is saved.
    QString RawText() const;
    const ui::LogFont& LogFontInUse() const { return m_font; }
    bool SetLogFont(const ui::LogFont& font);

    // LogEdit
    size_t Length() const override;
    bool HasSecondLine() const override;
    void RemoveFirstLine() override;
    void RemoveAll() override;
    void Append(const std::wstring& text) override;
    bool GetModify() const override { return m_modified; }
    void SetModify(bool modified) override { m_modified = modified; }
    // The log holds text that changed since it was last saved, opened or emptied.
    bool HasUnsavedText() const { return m_unsaved && !document()->isEmpty(); }
    void SetSaved() { m_unsaved = false; }
    // The whole text, "\r\n" or "\n" ending its lines, with no undo step; as saved.
    void SetRawText(const QString& text);

private:
    void OnViewFont();
    // Program writes keep no undo steps: a long run would pile them up without end.
    template <class Edit>
    void ProgramEdit(Edit edit);

    ui::LogFont m_font;
    bool m_modified = false;
    bool m_unsaved = false;
};

// Send Mail: the log in a file of its own, handed to the desktop's mail program as an
// attachment; false when the desktop has none.
bool SendLogByMail(const QString& rawText);
