#pragma once
// The reinstall dialog: asked when the server's archive has the same version as the copy in
// the Applications folder. Loaded from ReInstallWindowController.ui in the bundle's
// resources; run modally, it answers reinstall, start the installed program, or close.

#include <QColor>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace platform {
class Bundle;
}

namespace hoist {

class ReInstallWindowController : public QObject {
    Q_OBJECT

  public:
    static constexpr int kReinstall = 1;
    static constexpr int kStartInstalled = -1002;
    static constexpr int kClose = 0;

    // Loads the window from `bundle`'s resources (the main bundle by default) as a child
    // window of `parent`. Without the file or one of its outlets, window() is nullptr and
    // the reason is logged.
    explicit ReInstallWindowController(QWidget *parent = nullptr,
                                       const platform::Bundle *bundle = nullptr);
    ~ReInstallWindowController() override;

    QDialog *window() const { return window_.data(); }

    // Outlets.
    QLabel *TextTitle = nullptr;
    QLabel *TextInfo = nullptr;
    QPushButton *btnInstall = nullptr;
    QPushButton *btnStart = nullptr;
    QPushButton *btnClose = nullptr;

    QColor m_TitleTextColor{Qt::black};
    QColor m_InfoTextColor{Qt::black};  // also the Close button's title

    // Button titles from ReInstall, STARTAPP and CLOSE; Reinstall and Start titles white;
    // no zoom or minimise buttons on the window.
    void windowDidLoad();
    // "r,g,b" colour triples; none leaves the colour as it is (black unless set before).
    void changeTitleTextColor(const std::optional<std::string> &text);
    void changeInfoTextColor(const std::optional<std::string> &text);
    // Fills the headline and the explanation with the product name, their colours and sizes,
    // then sizes the window to them.
    void applyTextColor();

    // Each ends the modal run with its answer.
    void btnInstallClicked();
    void btnStartClicked();
    void btnCloseClicked();
    void windowWillClose();  // the window's own close button

    // Shows the window modally and returns the answer; the window is hidden afterwards.
    int runModal();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    bool connectOutlets();
    // As wide as the buttons' whole titles ask, within the window's least and greatest width,
    // and as high as the wrapped texts are at that width.
    void fitToTexts();
    QString localized(const char *key) const;
    QString productName() const;

    const platform::Bundle *bundle_;
    QPointer<QDialog> window_;
    const QObject *windowObject_ = nullptr;  // the same window, for comparisons only  // owned;
                                             // guarded, since a parent window may delete it first
};

}  // namespace hoist
