/*
 * Keeps the open alerts in a map by identifier and delivers each answer to its completion once.
 * beginSheet adds an entry, and finish removes it, whether the answer comes from the panel's
 * finished signal or from answer().
 */
#include "platform/ui/alerts.h"

#include <QPushButton>

#include "platform/ui/alert_panel.h"

namespace platform::ui {

AlertCenter &AlertCenter::shared() {
    static AlertCenter center;
    return center;
}

int AlertCenter::beginSheet(QWidget *window, const AlertContent &content,
                            std::function<void(int response)> completion) {
    const int id = nextId_++;
    auto *panel = new AlertPanel(content, window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    connect(panel, &QDialog::finished, this, [this, id](int response) { finish(id, response); });
    // The entry must exist before the panel opens and alertShown is emitted, so that a handler can
    // already find and answer the alert. Its completion may then run before beginSheet returns.
    open_[id] = Open{content, panel, std::move(completion)};
    panel->open();
    emit alertShown(id);
    return id;
}

std::vector<PendingAlert> AlertCenter::pending() const {
    std::vector<PendingAlert> list;
    for (const auto &[id, open] : open_)
        list.push_back(PendingAlert{id, open.content});
    return list;
}

QDialog *AlertCenter::panel(int id) const {
    auto it = open_.find(id);
    return it == open_.end() ? nullptr : it->second.panel.data();
}

bool AlertCenter::answer(int id, int response) {
    auto it = open_.find(id);
    if (it == open_.end())
        return false;
    // Response 1001 gives index 1 and clicks the second button; one that matches no button, such
    // as 0, goes straight to finish.
    const int index = response - kAlertFirstButtonReturn;
    const AlertPanel *panel = it->second.panel;
    if (panel && index >= 0 && index < panel->buttons().size()) {
        panel->buttons()[index]->click();  // the same path as a user's click
    } else {
        finish(id, response);
    }
    return true;
}

void AlertCenter::finish(int id, int response) {
    auto it = open_.find(id);
    if (it == open_.end())
        return;  // already answered (a click also ends the panel)
    // Taken out of the map before done(), which emits finished and re-enters this method: the
    // second call finds no entry, so the completion runs once.
    Open open = std::move(it->second);
    open_.erase(it);
    if (open.panel && open.panel->isVisible())
        open.panel->done(response);
    if (open.completion)
        open.completion(response);
}

}  // namespace platform::ui
