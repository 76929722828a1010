#include "ui/ErrorBox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <algorithm>

#include "engine/UserTexts.h"
#include "ui/ApplicationTitle.h"
#include "ui/Fonts.h"

namespace ui {

namespace {

// The widths by which QMessageBox sizes itself when it is shown, from the screen's available
// width: a box up to `soft` wide does not wrap its text; past `soft` the text wraps at word
// breaks, in a box as wide as the longest word needs; a box that would exceed `hard` is cut to
// `hard` and its text wraps anywhere, even inside a word.
struct MessageBoxWidths {
    int soft;
    int hard;
};

MessageBoxWidths WidthsOn(const QScreen* screen) {
    const int available = screen != nullptr ? screen->availableGeometry().width() : 1024;
    const int hard = available <= 1024 ? available : std::min(available - 480, 1000);
    return {std::min(available / 2, 500), hard};
}

// Makes `box` (its text and font set, not yet shown) keep each of its text's lines that equals
// one of `unbrokenLines` on one line, as ShowErrorBox says. Changes nothing when there are none
// or the whole text fits unwrapped.
void KeepLinesUnbroken(QMessageBox& box, const std::vector<std::string>& unbrokenLines) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (unbrokenLines.empty() || label == nullptr || box.layout() == nullptr)
        return;
    QSet<QString> unbroken;
    for (const std::string& line : unbrokenLines)
        unbroken.insert(QString::fromStdString(line));

    // What the box adds around its text: the icon, the spacing and the margins.
    box.layout()->activate();
    const int textWidth = label->minimumSizeHint().width();
    const int around = box.layout()->totalMinimumSize().width() - textWidth;
    const MessageBoxWidths widths = WidthsOn(box.screen());
    if (textWidth + around <= widths.soft)
        return;  // the box shows every line whole

    // A few pixels spare, so that rounding in the text's layout never breaks a line that fits.
    const QFontMetrics metrics(label->font());
    const int spare = 2;
    const int widest = widths.hard - around - spare;
    QStringList lines = box.text().split(QLatin1Char('\n'));
    int needed = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QString& line = lines[i];
        if (!unbroken.contains(line))
            continue;
        if (metrics.horizontalAdvance(line) > widest) {
            // The first line names the error and keeps every word: it wraps instead.
            if (i == 0) {
                needed = std::max(needed, widest + spare);
                continue;
            }
            line = metrics.elidedText(line, Qt::ElideMiddle, widest);
        }
        needed = std::max(needed, metrics.horizontalAdvance(line) + spare);
    }
    if (needed == 0)
        return;
    box.setText(lines.join(QLatin1Char('\n')));
    // Wider than `soft` allows unwrapped, so that the box wraps the other lines rather than cut
    // them off at the label's edge.
    label->setMinimumWidth(std::max(needed, widths.soft - around + 1));
}

}  // namespace

QString ErrorBoxText(const std::string& message) {
    QString text = QString::fromStdString(message);
    // The last character, a surrogate pair taken as one: a pair always codes above ".".
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += QLatin1Char('.');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void ShowErrorBox(const std::string& message, const std::vector<std::string>& unbrokenLines) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(WindowFont(DisplayScale(QGuiApplication::primaryScreen())));
    KeepLinesUnbroken(box, unbrokenLines);
    box.exec();
}

bool AskQuestionBox(const std::string& question, const std::vector<std::string>& unbrokenLines) {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), QString::fromStdString(question),
                    QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(WindowFont(DisplayScale(QGuiApplication::primaryScreen())));
    QPushButton* yes = box.addButton(QString::fromUtf8(engine::kYesLabel), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(engine::kNoLabel), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    KeepLinesUnbroken(box, unbrokenLines);
    box.exec();
    return box.clickedButton() == yes;
}

}  // namespace ui
