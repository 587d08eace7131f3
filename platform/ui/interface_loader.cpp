/*
 * Builds widget trees from interface files, consulting a table of factories before Qt's own
 * classes. Each load passes the table to a temporary QUiLoader subclass, which is asked for every
 * widget by class name, so classes must be registered before the file that uses them is loaded.
 */
#include "platform/ui/interface_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUiLoader>

#include "platform/ui/eliding_widgets.h"

namespace platform::ui {
namespace {

// QUiLoader that creates the registered classes itself and leaves the rest to Qt.
class RegisteredClassLoader final : public QUiLoader {
  public:
    explicit RegisteredClassLoader(const std::map<QString, InterfaceLoader::Factory> &factories)
        : factories_(factories) {}

    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override {
        auto it = factories_.find(className);
        if (it == factories_.end())
            return QUiLoader::createWidget(className, parent, name);
        QWidget *widget = it->second(parent);
        // A factory receives only the parent, so the name is set here; without it findOutlet could
        // not find the widget.
        if (widget != nullptr)
            widget->setObjectName(name);
        return widget;
    }

  private:
    // A reference, not a copy: the map must outlive the loader, which holds because load() keeps
    // the loader as a local.
    const std::map<QString, InterfaceLoader::Factory> &factories_;
};

}  // namespace

InterfaceLoader::InterfaceLoader() {
    registerClass("ElidingLabel", [](QWidget *parent) { return new ElidingLabel(parent); });
    registerClass("ElidingButton", [](QWidget *parent) { return new ElidingButton(parent); });
}

void InterfaceLoader::registerClass(const QString &className, Factory factory) {
    // Registering a name again replaces its factory, including the two built-in ones.
    factories_[className] = std::move(factory);
}

std::unique_ptr<QWidget> InterfaceLoader::load(const QString &path, QString *error) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    RegisteredClassLoader loader(factories_);
    // Pictures named in the file lie beside it.
    loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
    std::unique_ptr<QWidget> root(loader.load(&file, nullptr));
    if (!root && error) {
        *error = QStringLiteral("cannot load %1: %2").arg(path, loader.errorString());
    }
    return root;
}

}  // namespace platform::ui
