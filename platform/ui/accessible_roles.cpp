/*
 * Supplies Qt's accessibility layer with interfaces for progress bars and for widgets marked as
 * windows or alerts. The setters install the factory and store the role as a dynamic property;
 * when Qt asks for an interface, roleFactory reads that property and picks the class. Qt keeps the
 * interface it creates for an object, so a role must be set before the first query. Names and
 * percentages are computed on each query, while announceProgress sends the events that make a
 * client ask again.
 */
#include "platform/ui/accessible_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace platform::ui {
namespace {

class RoleAccessible : public QAccessibleWidget {
  public:
    RoleAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            if (!widget()->windowTitle().isEmpty())
                return widget()->windowTitle();
            return headline();
        }
        return QAccessibleWidget::text(kind);
    }

  private:
    QString headline() const {
        const QString name = widget()->property(kAccessibleNameFromProperty).toString();
        if (name.isEmpty())
            return {};
        // Searches all descendants, so the label may sit inside nested containers; an absent label
        // gives an empty name.
        const auto *label = widget()->findChild<QLabel *>(name);
        return label != nullptr ? label->text() : QString();
    }
};

// The bar as a display: a name, the percentage as its description, and nothing to set.
class ReadOnlyProgressAccessible : public QAccessibleWidget {
  public:
    // QAccessibleWidget has no value interface, unlike Qt's own progress bar class, so clients
    // find no number to adjust.
    explicit ReadOnlyProgressAccessible(QProgressBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description || kind == QAccessible::Value)
            return progressDescription(*static_cast<QProgressBar *>(widget()));
        if (kind == QAccessible::Name)
            return progressName(*static_cast<QProgressBar *>(widget()));
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.focusable = false;
        return state;
    }

    // The base class would offer a focus action on a bar that accepts focus.
    QStringList actionNames() const override { return {}; }
};

// Qt tries the class names from the most derived to the base, so subclasses of QProgressBar get
// here too. Returning nullptr lets Qt go on to its other factories.
QAccessibleInterface *roleFactory(const QString &className, QObject *object) {
    if (object == nullptr || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("QProgressBar"))
        return new ReadOnlyProgressAccessible(static_cast<QProgressBar *>(widget));
    const QString role = widget->property(kAccessibleRoleProperty).toString();
    if (role == QLatin1String("window"))
        return new RoleAccessible(widget, QAccessible::Window);
    if (role == QLatin1String("alert"))
        return new RoleAccessible(widget, QAccessible::AlertMessage);
    return nullptr;
}

}  // namespace

void installAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
}

void setAccessibleWindowRole(QWidget *widget) {
    installAccessibleRoles();
    widget->setProperty(kAccessibleRoleProperty, QStringLiteral("window"));
}

void setAccessibleAlertRole(QWidget *widget) {
    installAccessibleRoles();
    widget->setProperty(kAccessibleRoleProperty, QStringLiteral("alert"));
}

QString progressName(const QProgressBar &bar) {
    if (!bar.accessibleName().isEmpty())
        return bar.accessibleName();
    const QString from = bar.property(kAccessibleNameFromProperty).toString();
    const QWidget *parent = bar.parentWidget();
    if (from.isEmpty() || parent == nullptr)
        return {};
    // Unlike headline(), this looks only at the parent's direct children, so a label nested deeper
    // under the same name is not picked.
    const auto *label = parent->findChild<QLabel *>(from, Qt::FindDirectChildrenOnly);
    return label != nullptr ? label->text() : QString();
}

QString progressDescription(const QProgressBar &bar) {
    const int span = bar.maximum() - bar.minimum();
    // Integer division rounds down: 85 in a range of 0 to 200 gives 8500 / 200 = 42. An empty
    // range, as in a busy indicator, gives 0 instead of dividing by zero.
    const int percent = span > 0 ? (bar.value() - bar.minimum()) * 100 / span : 0;
    return QStringLiteral("%1%").arg(percent);
}

void announceProgress(QProgressBar &bar) {
    const QString name = progressName(bar);
    // The name is handled before the early return below; otherwise a new status line at an
    // unchanged percentage would go unannounced.
    if (bar.property("announcedName").toString() != name) {
        bar.setProperty("announcedName", name);
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(&bar, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }
    const QString description = progressDescription(bar);
    // With a range of 0 to 1000, moving from 421 to 425 stays at "42%" and sends nothing.
    if (bar.property("announcedProgress").toString() == description)
        return;
    bar.setProperty("announcedProgress", description);
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(&bar, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

}  // namespace platform::ui
