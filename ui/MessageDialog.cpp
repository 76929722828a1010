#include "ui/MessageDialog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "engine/UserTexts.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

constexpr int kMargin = 16;
constexpr int kSpacing = 14;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

}  // namespace

MessageDialog::MessageDialog(const QString& title, const QString& text)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      text_(new QLabel(this)),
      ok_(new QPushButton(QString::fromUtf8(engine::kOkLabel), this)) {
    QScreen* display = QGuiApplication::primaryScreen();
    const double scale = DisplayScale(display);
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setFont(WindowFont(scale));

    // The label is given the size of the wrapped text, so that the dialog fits the text rather
    // than the label's own guess of a good width.
    const int maxTextWidth = display != nullptr ? display->geometry().width() / 2 : 400;
    const QRect textRect = QFontMetrics(font()).boundingRect(
        QRect(0, 0, maxTextWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, text);
    text_->setTextFormat(Qt::PlainText);
    text_->setText(text);
    text_->setWordWrap(textRect.width() >= maxTextWidth - 1 || text.contains(QLatin1Char('\n')));
    text_->setFixedSize(textRect.width() + 1, textRect.height());
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    ok_->setFixedSize(Scaled(kButtonWidth, scale), Scaled(kButtonHeight, scale));
    // OK accepts; Esc and the close box reject, which the caller takes the same way.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Scaled(kMargin, scale), Scaled(kMargin, scale),
                               Scaled(kMargin, scale), Scaled(kMargin - 4, scale));
    layout->setSpacing(Scaled(kSpacing, scale));
    layout->addWidget(text_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ok_->setFocus();

    adjustSize();
}

// Centred once its size is final, which is only when it is shown.
void MessageDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* display = screen()) {
        QRect frame(QPoint(), frameGeometry().size());
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MessageDialog::Show(const QString& title, const QString& text) {
    MessageDialog dialog(title, text);
    dialog.exec();
}

}  // namespace ui
