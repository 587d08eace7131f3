#pragma once
// Interface files (Qt Designer .ui) loaded at run time. Custom widget classes of the
// installer are registered by class name (the platform's eliding label and button always
// are); outlets are found by object name, and a missing or mistyped outlet is reported,
// never silently replaced.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace platform::ui {

class InterfaceLoader {
  public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    // Knows the platform's own widget classes (the eliding label and button) from the start.
    InterfaceLoader();

    void registerClass(const QString &className, Factory factory);
    bool hasClass(const QString &className) const { return factories_.count(className) != 0; }

    // The top-level widget of the file, owned by the caller; nullptr with *error set when
    // the file is missing or not a valid interface file.
    std::unique_ptr<QWidget> load(const QString &path, QString *error) const;

  private:
    std::map<QString, Factory> factories_;
};

// The child of `root` (or root itself) named `name` when it is a T. Otherwise nullptr, and a
// description of the problem is appended to `problems`.
template <class T>
T *findOutlet(QWidget *root, const char *name, QStringList &problems) {
    QWidget *found = root->objectName() == QLatin1String(name)
                         ? root
                         : root->findChild<QWidget *>(QLatin1String(name));
    if (found == nullptr) {
        problems << QStringLiteral("missing outlet %1").arg(QLatin1String(name));
        return nullptr;
    }
    T *typed = qobject_cast<T *>(found);
    if (typed == nullptr) {
        problems << QStringLiteral("outlet %1 is a %2, not a %3")
                        .arg(QLatin1String(name), QLatin1String(found->metaObject()->className()),
                             QLatin1String(T::staticMetaObject.className()));
    }
    return typed;
}

}  // namespace platform::ui
