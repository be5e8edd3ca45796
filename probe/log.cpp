#include "probe/log.h"

void StringLogEdit::RemoveFirstLine() {
    size_t end = m_text.find(L"\r\n");
    m_text.erase(0, end == std::wstring::npos ? end : end + 2);
}

void ProbeLog::AddLine(const std::wstring& text, bool newline) {
    if (m_pEdit == nullptr) return;
    // A single line longer than the limit has no second line to cut at: it goes whole, so the
    // loop always ends.
    while (m_pEdit->Length() > kMaxCharacters) {
        if (m_pEdit->HasSecondLine())
            m_pEdit->RemoveFirstLine();
        else
            m_pEdit->RemoveAll();
    }
    m_pEdit->Append(text);
    if (newline) m_pEdit->Append(L"\r\n");
    OnLineAdded();
}
