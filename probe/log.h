// The test log: the text that every test writes, one line at a time, into the log view's edit
// control, keeping it near 16000 characters by dropping whole lines from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the log needs of the edit control that holds its text. Line ends count as the two
// characters "\r\n", as the text is saved.
class LogEdit {
public:
    virtual ~LogEdit() = default;
    virtual size_t Length() const = 0;
    virtual bool HasSecondLine() const = 0;
    // The first line with its line end.
    virtual void RemoveFirstLine() = 0;
    virtual void RemoveAll() = 0;
    // At the end, with the caret left there; "\r\n" in the text ends a line. Sets the modify flag.
    virtual void Append(const std::wstring& text) = 0;
    virtual bool GetModify() const = 0;
    virtual void SetModify(bool modified) = 0;
};

// An edit control's text as a string, for the log's tests and for a log without a window.
class StringLogEdit : public LogEdit {
public:
    size_t Length() const override { return m_text.size(); }
    bool HasSecondLine() const override { return m_text.find(L"\r\n") != std::wstring::npos; }
    void RemoveFirstLine() override;
    void RemoveAll() override { m_text.clear(); }
    void Append(const std::wstring& text) override {
        m_text += text;
        m_modified = true;
    }
    bool GetModify() const override { return m_modified; }
    void SetModify(bool modified) override { m_modified = modified; }
    const std::wstring& Text() const { return m_text; }

private:
    std::wstring m_text;
    bool m_modified = false;
};

// The log document: the pass count and the only way anything is written to the log.
class ProbeLog {
public:
    static constexpr size_t kMaxCharacters = 16000;

    explicit ProbeLog(LogEdit* edit = nullptr) : m_pEdit(edit) {}
    virtual ~ProbeLog() = default;
    void SetEdit(LogEdit* edit) { m_pEdit = edit; }
    LogEdit* Edit() const { return m_pEdit; }

    // While the log holds more than kMaxCharacters its oldest line goes (all of it when it is
    // the only line); then the text goes at the end, with a line end when `newline` is set.
    virtual void AddLine(const std::wstring& text, bool newline = true);

    int32_t m_nPasses = 0;

protected:
    // After each line: the document is never left modified by the log.
    virtual void OnLineAdded() {}

private:
    LogEdit* m_pEdit;
};
