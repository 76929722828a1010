// Asks the operator which of the site lists found on this machine to upgrade.
#pragma once

#include <QDialog>
#include <vector>

#include "engine/SiteListLocations.h"

class QTreeWidget;

namespace ui {

/// A small modal dialog that lists each site list found, one row each: the Wine prefix folder it
/// lies in, and the site list's path within that prefix, and says under the list that the
/// others can be upgraded by starting the program again. The first row is selected; OK (or
/// Enter, or a double click on a row) takes the selected one, Cancel (or Esc, or the close box)
/// takes none.
class SiteListDialog : public QDialog {
    Q_OBJECT

  public:
    /// A dialog listing `found` in its order, not yet shown; application-modal. `found` should
    /// hold at least one entry.
    explicit SiteListDialog(const std::vector<engine::FoundSiteList>& found,
                            QWidget* parent = nullptr);

    /// The index in `found` of the selected row: 0 until another is chosen.
    int SelectedIndex() const;

    /// The list of site lists, column 0 the prefix folder, column 1 the site list within it.
    QTreeWidget* listView() const { return list_; }

  private:
    QTreeWidget* list_;
};

}  // namespace ui
