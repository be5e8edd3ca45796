#include "parlix/stringstore.h"

#include <algorithm>
#include <string>

namespace {

wchar_t Folded(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::string Key(int index) { return "s" + std::to_string(index); }

}  // namespace

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = Folded(a[i]), y = Folded(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::wstring CStringStore::GetString(int index) const {
    if (index < 0 || index >= GetSize()) return {};
    return m_strings[static_cast<size_t>(index)];
}

int CStringStore::AddString(const std::wstring& text) {
    if (text.empty()) return -1;
    // The first line not before the text: a binary search that stays defined on the unsorted
    // lines a setup file may bring.
    size_t low = 0, high = m_strings.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (CompareNoCase(m_strings[mid], text) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < m_strings.size() && CompareNoCase(m_strings[low], text) == 0) {
        m_strings[low] = text;
        return static_cast<int>(low);
    }
    // Only a line that is new makes room, so re-adding a stored line never costs another.
    if (GetSize() >= kMaxStrings) {
        m_strings.erase(m_strings.begin());
        if (low > 0) --low;
    }
    m_strings.insert(m_strings.begin() + static_cast<std::ptrdiff_t>(low), text);
    return static_cast<int>(low);
}

void CStringStore::DeleteString(int index) {
    if (index < 0 || index >= GetSize()) return;
    m_strings.erase(m_strings.begin() + index);
}

bool CStringStore::ClearAll() {
    if (m_strings.empty()) return false;
    m_strings.clear();
    return true;
}

void CStringStore::SaveToNode(CResNode& node) const {
    if (m_strings.empty()) return;
    for (int i = 0; i < GetSize(); ++i) node.SetString(Key(i).c_str(), m_strings[static_cast<size_t>(i)]);
    node.PutInt("nSize", GetSize());
}

void CStringStore::LoadFromNode(const CResNode& node) {
    m_strings.clear();
    std::wstring current = node.GetStringOrBlank("s0");
    // A count beyond the keys there are could only repeat the last line, for ever.
    const int32_t count = std::min(node.GetInt("nSize", 0), node.AttributeCount());
    for (int32_t i = 0; i < count; ++i) {
        current = node.GetString(Key(i).c_str(), current);
        if (!current.empty()) m_strings.push_back(current);
    }
}
