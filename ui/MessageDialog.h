// The completion dialog: a text under the application title with one "OK" button and no icon.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ui {

/// A modal message with one centred "OK" button that is both the default and the cancel
/// button, so that Enter, Esc, the close box and a click all close it. The text is shown as
/// given (plain text), wrapped at word boundaries to at most half the screen's width; the
/// dialog is sized to it and centred on the screen.
class MessageDialog : public QDialog {
    Q_OBJECT

  public:
    /// A dialog with caption title and text, not yet shown; application-modal, no owner window.
    MessageDialog(const QString& title, const QString& text);

    /// Shows it modally and returns when the user has closed it. Never throws.
    static void Show(const QString& title, const QString& text);

    /// The label that shows the text.
    QLabel* textLabel() const { return text_; }
    /// The one button, "OK".
    QPushButton* okButton() const { return ok_; }

  protected:
    /// Centres the dialog on the screen once its size is final.
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* text_;
    QPushButton* ok_;
};

}  // namespace ui
