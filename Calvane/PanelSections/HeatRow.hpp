// One heat source of the list: icon, name with its badge, heat, share bar, share, CPU and
// GPU use, and a chevron that expands the row into its details. Updated in place.
#pragma once

#include <functional>

#include <QWidget>

#include "CalvaneCore/HeatSource.hpp"

class QFrame;
class QHBoxLayout;
class QLabel;

namespace calvane {

class CardBackground;
class HeatDetail;
class IconButton;
class Pill;
class ShareBar;
class SourceIconView;

class HeatRow : public QWidget {
    Q_OBJECT

public:
    HeatRow(const AppHeat& app, bool isExpanded, std::function<void()> toggleExpanded, QWidget* parent = nullptr);

    void setApp(const AppHeat& app);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    const AppHeat& app() const { return app_; }
    IconButton* chevron() const { return chevron_; }
    HeatDetail* detail() const { return detail_; }
    QString badgeText() const;
    QString figuresText() const;

private:
    AppHeat app_;
    bool expanded_ = false;
    CardBackground* card_;
    SourceIconView* icon_;
    QLabel* name_;
    QHBoxLayout* nameRow_;
    Pill* badge_ = nullptr;
    QLabel* heat_;
    ShareBar* bar_;
    QLabel* share_;
    QLabel* cpu_;
    QLabel* gpu_;
    IconButton* chevron_;
    QFrame* divider_;
    HeatDetail* detail_ = nullptr;
};

}  // namespace calvane
