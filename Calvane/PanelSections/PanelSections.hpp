// Fills a panel's section slots with the headline, the fans card, the heat list and the
// recorded spin-ups over the panel's monitor.
#pragma once

namespace calvane {

class Panel;

void installPanelSections(Panel& panel);

}  // namespace calvane
