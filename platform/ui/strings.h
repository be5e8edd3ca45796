// A program's string table: texts by id, as its resources give them (UTF-8 in the source).
#pragma once

#include <QHash>
#include <QString>

#include <initializer_list>

namespace ui {

class StringTable {
public:
    struct Entry {
        int id;
        const char* text;
    };
    StringTable(std::initializer_list<Entry> entries);

    // The text of `id`; empty when the table has none.
    QString Load(int id) const { return texts_.value(id); }
    bool Has(int id) const { return texts_.contains(id); }

private:
    QHash<int, QString> texts_;
};

}  // namespace ui
