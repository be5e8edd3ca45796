// Register records of the model catalogue: the rows of a model's static table, the entries
// loaded from it, and the index of those entries by device address.
#pragma once

#include <cstdint>
#include <string>

// One row of a static register table; a row of width 0 ends the table.
struct RegTableRow {
    const wchar_t* name;
    uint32_t address;  // device address
    uint32_t width;    // bytes: 1, 2 or 4
    uint32_t flags;
};

// One loaded register; the name is upper case.
struct RegEntry {
    std::wstring name;
    uint32_t address = 0;
    uint32_t width = 0;  // 0 for an empty entry
    uint32_t flags = 0;
};

// A register's device address and its position in the name-sorted entries.
struct RegIndex {
    uint32_t address;
    int32_t position;
};
