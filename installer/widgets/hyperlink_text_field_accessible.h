#pragma once
// What a screen reader sees of a HyperlinkTextField: an object of the text (label) role, or
// of the alert role for an announcement, named by its whole plain text and offering it
// through the text interface; one child of the link role per link of the text as shown,
// named by the link's text, described by its address, focusable, and pressed to open it.
//
// The link children are not widgets; the field's interface makes them on first request and
// registers them with Qt's accessibility cache, and forgets them (textChanged) whenever the
// field gets a new text, so a reader never holds a link of an old text.

#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

namespace hoist {

class HyperlinkTextField;

// Registers the interface factory (once per process).
void installHyperlinkTextFieldAccessibility();

class HyperlinkTextFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit HyperlinkTextFieldAccessible(HyperlinkTextField *field);
    ~HyperlinkTextFieldAccessible() override;

    // The field got a new text: its link children are made afresh on the next request.
    static void textChanged(HyperlinkTextField *field);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QStringList actionNames() const override { return {}; }

    // QAccessibleTextInterface, over the whole plain text; nothing is selectable.
    void selection(int, int *startOffset, int *endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

  private:
    HyperlinkTextField *field() const;
    void forgetLinks();

    mutable std::vector<QAccessible::Id> links_;  // main thread: registered link children
};

}  // namespace hoist
