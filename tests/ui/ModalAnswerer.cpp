#include "ModalAnswerer.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace uitest {

namespace {

constexpr int kPollMs = 10;
constexpr int kStuckTicks = 500;  // 5 s

}  // namespace

ModalAnswerer::ModalAnswerer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() {
    timer_.stop();
}

void ModalAnswerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (current_ != nullptr && current_->isVisible()) {
        if (++ticksSinceAnswer_ >= kStuckTicks)
            CloseByForce(current_);
        return;
    }
    if (modal == nullptr || !modal->isVisible() || modal == current_)
        return;

    if (answered_ >= static_cast<int>(answers_.size())) {
        CloseByForce(modal);
        return;
    }
    current_ = modal;
    ticksSinceAnswer_ = 0;
    answers_[static_cast<std::size_t>(answered_++)](modal);
}

void ModalAnswerer::CloseByForce(QWidget* widget) {
    stuck_ = true;
    if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        dialog->reject();
    } else {
        widget->close();
    }
}

}  // namespace uitest
