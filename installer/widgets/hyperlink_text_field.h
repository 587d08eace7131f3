#pragma once
// HyperlinkTextField: a text field that shows styled text and makes its link runs
// clickable. It is neither editable nor selectable; it learns where the links are from an
// off-screen copy of its text laid out exactly as it is drawn. The pointing-hand cursor shows
// over every rectangle of a link (a wrapped link has several); a click opens the link's
// address through the workspace. The field asks layouts for the height its lines take at a
// width (so it grows with its text); when it is still too short, the last line that fits
// ends in an ellipsis instead of a line cut through its glyphs.
//
// Keyboard and assistive technology: each link is a Tab stop of its own (Tab and Shift+Tab
// walk the links in text order and then leave the field), the focused link wears a focus
// ring, and Return, Enter or Space opens it. A screen reader sees the field as text (its whole
// plain text, read through the text interface) with one child of the link role per link
// (named by its text, described by its address, pressed to open); see
// hyperlink_text_field_accessible.h. A field marked as an announcement (the result message)
// has the alert role and is announced when its text is set.

#include <QRectF>
#include <QString>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

namespace platform {
class Workspace;
}

namespace hoist {

struct HyperlinkInfo {
    int location = 0;  // character range of the link run
    int length = 0;
    QString url;
    QRectF rect;  // one rectangle of the run, in the field's coordinates
};

class HyperlinkTextField : public QWidget {
    Q_OBJECT
    // Read-only views of the text for outside observers (the end-to-end tests' driver).
    Q_PROPERTY(QString stringValue READ stringValue)
    Q_PROPERTY(QString htmlValue READ htmlValue)

  public:
    explicit HyperlinkTextField(QWidget *parent = nullptr);
    ~HyperlinkTextField() override;

    void setAttributedStringValue(const QTextDocumentFragment &text);
    const QTextDocumentFragment &attributedStringValue() const { return text_; }
    QString stringValue() const { return text_.toPlainText(); }
    QString htmlValue() const { return text_.toHtml(); }

    // The horizontal alignment of every line; with Qt::AlignAbsolute, left stays left for a
    // right-to-left text (whose lines otherwise start at the right).
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }
    // Kept for the controller's launch step; styled text is always shown with its attributes.
    void setAllowsEditingTextAttributes(bool allows) { allowsEditingTextAttributes_ = allows; }
    bool allowsEditingTextAttributes() const { return allowsEditingTextAttributes_; }
    bool isEditable() const { return false; }
    bool isSelectable() const { return false; }

    // The area the text is laid out in (the field minus its margins).
    QRect titleRect() const;
    // An off-screen copy of the text as it is drawn, laid out in the title rectangle's width;
    // a text without a font is laid out in the field's font. Lines below the title rectangle
    // are left out and the last one kept ends in an ellipsis.
    std::unique_ptr<QTextDocument> textView() const;
    // Whether textView() had to leave lines out.
    bool isElided() const;

    // Takes the height its lines need at the band's width (at most the band's height),
    // centred in the band vertically; `band` is in the parent's coordinates.
    void fitHeightInBand(const QRect &band);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // One entry per rectangle of each link run; none when the text has no link.
    std::optional<std::vector<HyperlinkInfo>> hyperlinkInfos() const;
    // The character under a point of the field (the nearest one on the nearest line); none
    // for an empty text.
    std::optional<int> characterIndexAt(QPointF point) const;
    // The address a click at `point` opens, or none.
    std::optional<QString> linkAt(QPointF point) const;

    // Tests observe the opened addresses through their own workspace.
    void setWorkspace(platform::Workspace *workspace) { workspace_ = workspace; }

    // One entry per link run of the text as shown (an elided link keeps what is left of it).
    struct Link {
        int location = 0;
        int length = 0;
        QString url;
        QString text;
        QRectF bounds;  // the union of the run's rectangles, in the field's coordinates
    };
    std::vector<Link> links() const;
    // The link that has the keyboard focus, or -1.
    int focusedLink() const { return focusedLink_; }
    // Opens link `index` through the workspace; false when there is no such link.
    bool openLink(int index);
    // Gives the keyboard focus to link `index` (assistive technology's "set focus").
    void focusLink(int index);

    // The result message is an announcement: the alert role, and announced on every new text.
    void setAnnouncement(bool announcement);
    bool isAnnouncement() const { return announcement_; }

  protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void resetHyperlinkCursorRects(QPointF point);
    // The whole text laid out in `width`.
    std::unique_ptr<QTextDocument> layOut(qreal width) const;
    void setFocusedLink(int index);
    void paintFocusRing(QPainter &painter) const;
    void notifyAccessibility();

    QTextDocumentFragment text_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool allowsEditingTextAttributes_ = false;
    bool announcement_ = false;
    int focusedLink_ = -1;
    platform::Workspace *workspace_ = nullptr;
};

}  // namespace hoist
