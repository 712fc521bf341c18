// Rows kept by identity: for the keys to show, in order, each existing row is updated in
// place and moved to its position, a new key gets a new row, and rows of keys no longer
// shown are deleted. The open panel thus never rebuilds what it already shows.
#pragma once

#include <map>
#include <vector>

#include <QBoxLayout>
#include <QWidget>

namespace calvane {

// `make(i)` creates the row of the i-th key, `update(row, i)` fills it, `widget(row)` is
// the row's widget in `layout`.
template <class Key, class Row, class Make, class Update, class WidgetOf>
void updateKeyedRows(std::map<Key, Row>& rows, QBoxLayout* layout, const std::vector<Key>& keys, Make make,
                     Update update, WidgetOf widget) {
    std::map<Key, Row> kept;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto found = rows.find(keys[i]);
        Row row = found != rows.end() ? found->second : make(i);
        if (found != rows.end()) rows.erase(found);
        QWidget* w = widget(row);
        if (layout->indexOf(w) != static_cast<int>(i)) {
            layout->removeWidget(w);
            layout->insertWidget(static_cast<int>(i), w);
        }
        update(row, i);
        kept.emplace(keys[i], row);
    }
    for (auto& [key, row] : rows) delete widget(row);
    rows = std::move(kept);
}

}  // namespace calvane
