#include "platform/ui/alerts.h"

#include <QMessageBox>
#include <QPushButton>

namespace platform::ui {

AlertCenter &AlertCenter::shared() {
    static AlertCenter center;
    return center;
}

int AlertCenter::beginSheet(QWidget *window, const AlertContent &content,
                            std::function<void(int response)> completion) {
    const int id = nextId_++;
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(content.warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(content.message);
    box->setInformativeText(content.informativeText);
    box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    QList<QPushButton *> buttons;
    for (const QString &title : content.buttons)
        buttons << box->addButton(title, QMessageBox::AcceptRole);
    if (!buttons.isEmpty())
        box->setDefaultButton(buttons.first());
    // Closed without a button (Escape, window manager) counts as the first button, as a
    // one-button alert can only be dismissed that way.
    connect(box, &QMessageBox::finished, this, [this, id, box, buttons] {
        const auto index = buttons.indexOf(qobject_cast<QPushButton *>(box->clickedButton()));
        finish(id, kAlertFirstButtonReturn + static_cast<int>(index < 0 ? 0 : index));
    });
    open_[id] = Open{content, box, buttons, std::move(completion)};
    box->open();
    emit alertShown(id);
    return id;
}

std::vector<PendingAlert> AlertCenter::pending() const {
    std::vector<PendingAlert> list;
    for (const auto &[id, open] : open_)
        list.push_back(PendingAlert{id, open.content});
    return list;
}

bool AlertCenter::answer(int id, int response) {
    auto it = open_.find(id);
    if (it == open_.end())
        return false;
    const int index = response - kAlertFirstButtonReturn;
    if (it->second.box && index >= 0 && index < it->second.buttons.size()) {
        it->second.buttons[index]->click();  // the same path as a user's click
    } else {
        finish(id, response);
    }
    return true;
}

void AlertCenter::finish(int id, int response) {
    auto it = open_.find(id);
    if (it == open_.end())
        return;  // already answered (a click also ends the box)
    Open open = std::move(it->second);
    open_.erase(it);
    if (open.box)
        open.box->close();
    if (open.completion)
        open.completion(response);
}

}  // namespace platform::ui
