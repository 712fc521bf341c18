// One heat source of the list: icon, name with its badge, heat, share bar, share, CPU and
// GPU use, and a chevron that expands the row into its details (the chevron turning and the
// details fading, see RowMotion.hpp). Updated in place.
#pragma once

#include <functional>

#include <QWidget>

#include "CalvaneCore/HeatSource.hpp"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;

namespace calvane {

class CardBackground;
class ElidedLabel;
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
    // Takes the row over for another source (a list keeps the rows of sources that left for
    // the next ones): afterwards it shows and does what a new row for `app` would.
    void reuse(const AppHeat& app, bool isExpanded, std::function<void()> toggleExpanded);
    // Animated when the row is on screen and motion is on; otherwise the final state at once.
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // Whether the divider and details are on screen (also while they fade out).
    bool showsDetails() const;
    // The fading part (divider and details) and the two animations, for tests.
    QWidget* expansion() const { return expansion_; }
    bool isMoving() const;
    const AppHeat& app() const { return app_; }
    IconButton* chevron() const { return chevron_; }
    // The details, brought up to date whenever they are shown; built when first asked for
    // (a row that never expands costs no details).
    HeatDetail* detail() const;
    QString badgeText() const;
    // The name as drawn at the row's present width.
    QString shownName() const;
    QString figuresText() const;

private:
    // Ends the fade: the details shown or hidden for good, without an effect.
    void finishFade();
    // Makes the row's size hints follow a change made while it is not on screen.
    void measureAnew();

    AppHeat app_;
    std::function<void()> toggleExpanded_;
    bool expanded_ = false;
    CardBackground* card_;
    SourceIconView* icon_;
    ElidedLabel* name_;
    QHBoxLayout* nameRow_;
    Pill* badge_ = nullptr;
    QLabel* heat_;
    ShareBar* bar_;
    QLabel* share_;
    QLabel* cpu_;
    QLabel* gpu_;
    IconButton* chevron_;
    QWidget* expansion_;
    mutable QFrame* divider_ = nullptr;
    mutable HeatDetail* detail_ = nullptr;
    mutable bool detailBehind_ = false;  // the details show an older app_
    QPropertyAnimation* turn_;
    QPropertyAnimation* fade_;
};

}  // namespace calvane
