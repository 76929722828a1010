// Answers the modal dialogs that code under test opens and waits on.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

class QWidget;

namespace uitest {

/// Polls, from the event loop (which a modal dialog's own loop keeps running), for modal
/// widgets and hands each new one to the next of the answers, in order. An answer inspects the
/// dialog and closes it through the window system (keys or clicks). Should a dialog still be
/// open some seconds after its answer, it is closed by force and Stuck() turns true, so that a
/// failing test fails instead of hanging; so is a modal widget for which no answer is left.
/// One thread.
class ModalAnswerer : public QObject {
    Q_OBJECT

  public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalAnswerer(Answer answer) : ModalAnswerer(std::vector<Answer>{std::move(answer)}) {}
    explicit ModalAnswerer(std::vector<Answer> answers);
    ~ModalAnswerer() override;

    /// How many modal widgets have been handed to an answer.
    int Answered() const { return answered_; }
    /// Whether some dialog had to be closed by force.
    bool Stuck() const { return stuck_; }

  private:
    void Poll();
    void CloseByForce(QWidget* widget);

    std::vector<Answer> answers_;
    QTimer timer_;
    QPointer<QWidget> current_;
    int ticksSinceAnswer_ = 0;
    int answered_ = 0;
    bool stuck_ = false;
};

}  // namespace uitest
