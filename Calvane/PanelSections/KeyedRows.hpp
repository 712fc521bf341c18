// Rows kept by identity: for the keys to show, in order, each existing row is updated in
// place and moved to its position, a new key gets a new row, and rows of keys no longer
// shown are deleted (or handed back, for a list that keeps them for later keys). The open
// panel thus never rebuilds what it already shows.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include <QBoxLayout>
#include <QWidget>

namespace calvane {

// `make(i)` creates the row of the i-th key, `update(row, i)` fills it, `widget(row)` is
// the row's widget in `layout`, and `retire(row)` takes a row whose key is no longer shown,
// out of `layout`, before any row is made.
template <class Key, class Row, class Make, class Update, class WidgetOf, class Retire>
void updateKeyedRows(std::map<Key, Row>& rows, QBoxLayout* layout, const std::vector<Key>& keys, Make make,
                     Update update, WidgetOf widget, Retire retire) {
    for (auto it = rows.begin(); it != rows.end();) {
        if (std::find(keys.begin(), keys.end(), it->first) != keys.end()) {
            ++it;
            continue;
        }
        layout->removeWidget(widget(it->second));
        retire(it->second);
        it = rows.erase(it);
    }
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
    rows = std::move(kept);
}

// The same, deleting the rows of keys no longer shown.
template <class Key, class Row, class Make, class Update, class WidgetOf>
void updateKeyedRows(std::map<Key, Row>& rows, QBoxLayout* layout, const std::vector<Key>& keys, Make make,
                     Update update, WidgetOf widget) {
    updateKeyedRows(rows, layout, keys, make, update, widget, [&](Row& row) { delete widget(row); });
}

}  // namespace calvane
