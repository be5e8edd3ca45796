// The string store's lines: command lines kept to be sent again. What is added keeps the store
// at 50 lines at most, in order ignoring case, each line once ignoring case; what a setup file
// holds is taken as it stands, in file order.
#pragma once

#include "parlix/setup/resfile.h"

#include <string>
#include <vector>

class CStringStore {
public:
    static constexpr int kMaxStrings = 50;

    int GetSize() const { return static_cast<int>(m_strings.size()); }
    // A copy of the line, or an empty text for an index out of range.
    std::wstring GetString(int index) const;
    // Inserts the text in its place, or replaces the line equal to it ignoring case (the text
    // added last wins). A new line into a full store pushes the first line out. Returns the
    // index of the line, or -1 for an empty text, which is never stored.
    int AddString(const std::wstring& text);
    void DeleteString(int index);
    // False when there was nothing to clear.
    bool ClearAll();

    // "s0" ... and "nSize", written only when the store holds a line.
    void SaveToNode(CResNode& node) const;
    // Replaces the lines by the element's: a missing "s0" reads as a blank, another missing key
    // repeats the line before it, empty lines are skipped. "nSize" counts no further than the
    // element has keys.
    void LoadFromNode(const CResNode& node);

private:
    std::vector<std::wstring> m_strings;
};

// Negative, 0 or positive as a sorts before, with or after b when ASCII letters count as lower
// case.
int CompareNoCase(const std::wstring& a, const std::wstring& b);
