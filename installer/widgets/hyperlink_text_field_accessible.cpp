#include "installer/widgets/hyperlink_text_field_accessible.h"

#include <QWidget>
#include <algorithm>
#include <optional>

#include "installer/widgets/hyperlink_text_field.h"

namespace hoist {
namespace {

// One link of a field, by its index among the field's links.
class HyperlinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    HyperlinkAccessible(HyperlinkTextField *field, int index) : field_(field), index_(index) {}

    bool isValid() const override { return link().has_value(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return field_ ? field_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        return field_ ? QAccessible::queryAccessibleInterface(field_.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        const auto current = link();
        if (!current)
            return {};
        switch (kind) {
            case QAccessible::Name:
                return current->text;
            case QAccessible::Description:
            case QAccessible::Value:
                return current->url;
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override {
        const auto current = link();
        if (!current || !field_)
            return {};
        const QRect local = current->bounds.toAlignedRect();
        return QRect(field_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = true;
        state.linked = true;
        state.readOnly = true;
        if (!field_ || !field_->isVisible())
            state.invisible = true;
        else if (field_->hasFocus() && field_->focusedLink() == index_)
            state.focused = true;
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &name) override {
        if (!field_)
            return;
        if (name == pressAction())
            field_->openLink(index_);
        else if (name == setFocusAction())
            field_->focusLink(index_);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    std::optional<HyperlinkTextField::Link> link() const {
        if (!field_)
            return std::nullopt;
        const auto all = field_->links();
        if (index_ < 0 || index_ >= static_cast<int>(all.size()))
            return std::nullopt;
        return all[static_cast<size_t>(index_)];
    }

    QPointer<HyperlinkTextField> field_;
    int index_;
};

QAccessibleInterface *fieldFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("hoist::HyperlinkTextField") && object != nullptr)
        return new HyperlinkTextFieldAccessible(static_cast<HyperlinkTextField *>(object));
    return nullptr;
}

}  // namespace

void installHyperlinkTextFieldAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(fieldFactory);
        return true;
    }();
    (void)installed;
}

HyperlinkTextFieldAccessible::HyperlinkTextFieldAccessible(HyperlinkTextField *field)
    : QAccessibleWidget(field, QAccessible::StaticText) {}

HyperlinkTextFieldAccessible::~HyperlinkTextFieldAccessible() {
    forgetLinks();
}

void HyperlinkTextFieldAccessible::textChanged(HyperlinkTextField *field) {
    if (auto *iface = static_cast<HyperlinkTextFieldAccessible *>(
            QAccessible::queryAccessibleInterface(field))) {
        iface->forgetLinks();
    }
    QAccessibleEvent reorder(field, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

void HyperlinkTextFieldAccessible::forgetLinks() {
    for (QAccessible::Id id : links_)
        QAccessible::deleteAccessibleInterface(id);
    links_.clear();
}

HyperlinkTextField *HyperlinkTextFieldAccessible::field() const {
    return static_cast<HyperlinkTextField *>(widget());
}

void *HyperlinkTextFieldAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::Role HyperlinkTextFieldAccessible::role() const {
    return field()->isAnnouncement() ? QAccessible::AlertMessage : QAccessible::StaticText;
}

QAccessible::State HyperlinkTextFieldAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.focusable = false;  // the links take the focus, not the text
    state.focused = false;
    return state;
}

QString HyperlinkTextFieldAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Name) {
        const QString name = field()->accessibleName();
        return name.isEmpty() ? field()->stringValue() : name;
    }
    return QAccessibleWidget::text(kind);
}

int HyperlinkTextFieldAccessible::childCount() const {
    return static_cast<int>(field()->links().size());
}

QAccessibleInterface *HyperlinkTextFieldAccessible::child(int index) const {
    const int count = childCount();
    if (index < 0 || index >= count)
        return nullptr;
    if (static_cast<int>(links_.size()) != count) {
        const_cast<HyperlinkTextFieldAccessible *>(this)->forgetLinks();
        for (int i = 0; i < count; ++i) {
            links_.push_back(
                QAccessible::registerAccessibleInterface(new HyperlinkAccessible(field(), i)));
        }
    }
    return QAccessible::accessibleInterface(links_[static_cast<size_t>(index)]);
}

int HyperlinkTextFieldAccessible::indexOfChild(const QAccessibleInterface *candidate) const {
    for (int i = 0; i < childCount(); ++i) {
        if (child(i) == candidate)
            return i;
    }
    return -1;
}

QAccessibleInterface *HyperlinkTextFieldAccessible::childAt(int x, int y) const {
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface *link = child(i);
        if (link != nullptr && link->rect().contains(x, y))
            return link;
    }
    return nullptr;
}

void HyperlinkTextFieldAccessible::selection(int, int *startOffset, int *endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

QString HyperlinkTextFieldAccessible::text(int startOffset, int endOffset) const {
    const QString all = field()->stringValue();
    const int start = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    const int end = std::clamp(endOffset < 0 ? static_cast<int>(all.size()) : endOffset, start,
                               static_cast<int>(all.size()));
    return all.mid(start, end - start);
}

int HyperlinkTextFieldAccessible::characterCount() const {
    return static_cast<int>(field()->stringValue().size());
}

QRect HyperlinkTextFieldAccessible::characterRect(int) const {
    return {};
}

int HyperlinkTextFieldAccessible::offsetAtPoint(const QPoint &point) const {
    const auto index = field()->characterIndexAt(field()->mapFromGlobal(point));
    return index ? *index : -1;
}

QString HyperlinkTextFieldAccessible::attributes(int, int *startOffset, int *endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace hoist
