// hoist: the online installer. The application object loads the main interface file, which
// gives the controller its window; then the two launch callbacks run in order.
#include <QApplication>
#include <QTimer>

#include "installer/shell/app_delegate.h"
#include "installer/shell/app_main.h"

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    return hoist::runApplication(application);
}
