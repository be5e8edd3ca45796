/*
 * Decodes each text once; a repeated id keeps its last text.
 */
#include "platform/ui/strings.h"

namespace ui {

StringTable::StringTable(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) texts_.insert(e.id, QString::fromUtf8(e.text));
}

}  // namespace ui
