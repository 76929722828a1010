#include "ui/SiteListDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "engine/UserTexts.h"
#include "ui/ApplicationTitle.h"
#include "ui/DialogButtons.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

// The site list's path below its prefix, as found on disk (e.g. drive_c/Zelmora/user.ini); the
// whole path when it does not lie below the prefix.
QString PathWithinPrefix(const engine::FoundSiteList& siteList) {
    const std::filesystem::path relative =
        std::filesystem::path(siteList.path).lexically_relative(siteList.winePrefix);
    if (relative.empty() || *relative.begin() == "..")
        return QString::fromStdString(siteList.path);
    return QString::fromStdString(relative.string());
}

}  // namespace

SiteListDialog::SiteListDialog(const std::vector<engine::FoundSiteList>& found, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      list_(new QTreeWidget(this)) {
    const double scale = DisplayScale(QGuiApplication::primaryScreen());
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::ApplicationModal);
    setFont(WindowFont(scale));

    auto* prompt = new QLabel(QString::fromUtf8(engine::kSiteListPrompt), this);
    prompt->setWordWrap(true);
    // The choice holds for the rest of the program's run (TForm1 keeps it).
    auto* othersLater = new QLabel(QString::fromUtf8(engine::kOtherSiteListsLater), this);
    othersLater->setObjectName(QStringLiteral("othersLater"));
    othersLater->setWordWrap(true);

    list_->setObjectName(QStringLiteral("siteLists"));
    list_->setColumnCount(2);
    list_->setHeaderLabels(
        {QString::fromUtf8(engine::kPrefixColumn), QString::fromUtf8(engine::kSiteListColumn)});
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setTextElideMode(Qt::ElideMiddle);
    for (const engine::FoundSiteList& siteList : found) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(siteList.winePrefix));
        item->setText(1, PathWithinPrefix(siteList));
        item->setToolTip(0, QString::fromStdString(siteList.path));
        item->setToolTip(1, QString::fromStdString(siteList.path));
    }
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
        list_->setCurrentItem(first);
        first->setSelected(true);
    }
    // Tall enough for a few rows without scrolling; wide enough for a prefix in the home folder.
    const int rows = std::min(std::max(static_cast<int>(found.size()), 2), 8);
    list_->setMinimumSize(Scaled(520, scale), list_->header()->sizeHint().height() +
                                                  rows * list_->sizeHintForRow(0) +
                                                  2 * list_->frameWidth() + 2);

    QDialogButtonBox* buttons = AcceptCancelButtons(this);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(list_);
    layout->addWidget(othersLater);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The arrow keys move through the rows at once; Enter reaches the default button.
    list_->setFocus();
}

int SiteListDialog::SelectedIndex() const {
    QTreeWidgetItem* current = list_->currentItem();
    const int index = current != nullptr ? list_->indexOfTopLevelItem(current) : -1;
    return index >= 0 ? index : 0;
}

}  // namespace ui
