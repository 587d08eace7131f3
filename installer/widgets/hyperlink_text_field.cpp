/*
 * Shows rich text whose links can be opened by mouse or keyboard, and tells where those links lie.
 * No laid-out document is kept: layOut builds a new one from the stored text, font and alignment,
 * and textView cuts it to the field's height. Painting, hit tests and the link list all start from
 * textView, so they agree without a cache to refresh. The focused link is stored only as an index
 * into links(), with -1 for none. Document coordinates and widget coordinates differ by the top
 * left corner of titleRect.
 */
#include "installer/widgets/hyperlink_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

#include "installer/widgets/hyperlink_text_field_accessible.h"
#include "platform/core/workspace.h"
#include "platform/ui/focus_ring.h"

namespace hoist {
namespace {

// A half-open range of document positions. Link and HyperlinkInfo carry a start and a length
// instead, so the length is end - start.
struct LinkRun {
    int start = 0;
    int end = 0;  // one past the last character
    QString url;
};

// Maximal runs of equal link address, in text order.
std::vector<LinkRun> linkRuns(const QTextDocument &document) {
    std::vector<LinkRun> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            // A change of format inside a link, such as one bold word, splits it into several
            // fragments; joining those that touch keeps it one link. A paragraph break takes up a
            // position of its own, so a link running across it becomes two runs.
            if (!runs.empty() && runs.back().end == start &&
                runs.back().url == format.anchorHref()) {
                runs.back().end = end;
            } else {
                runs.push_back({start, end, format.anchorHref()});
            }
        }
    }
    return runs;
}

// The rectangles one character range covers, line by line, in layout coordinates.
std::vector<QRectF> rangeRects(const QTextDocument &document, int start, int end) {
    std::vector<QRectF> rects;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QPointF origin = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = block.position() + line.textStart();
            const int lineEnd = lineStart + line.textLength();
            // Clips the range to this line. A range 5 to 25 over lines of ten characters gives
            // 5-10, 10-20 and 20-25; lines outside the range come out empty and are skipped.
            const int from = std::max(start, lineStart);
            const int to = std::min(end, lineEnd);
            if (from >= to)
                continue;
            // cursorToX counts from the start of the block, not of the document.
            const qreal x1 = line.cursorToX(from - block.position());
            const qreal x2 = line.cursorToX(to - block.position());
            // In right-to-left text the end of a range lies left of its start, so the smaller x is
            // the left edge and the width is made positive.
            rects.emplace_back(origin.x() + std::min(x1, x2), origin.y() + line.y(),
                               std::abs(x2 - x1), line.height());
        }
    }
    return rects;
}

qreal bottomOfLastLine(const QTextDocument &document) {
    const QTextBlock last = document.lastBlock();
    const QTextLayout *layout = last.layout();
    // A block without lines ends where it starts.
    if (layout->lineCount() == 0)
        return layout->position().y();
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    return layout->position().y() + line.y() + line.height();
}

// The document position where the first line reaching below `height` starts; none when
// every line fits. The first line always stays, however short the field.
std::optional<int> firstLineBelow(const QTextDocument &document, qreal height) {
    bool first = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        // `first` is cleared after the first line of the whole document, not of each block.
        for (int i = 0; i < layout->lineCount(); ++i, first = false) {
            const QTextLine line = layout->lineAt(i);
            if (!first && layout->position().y() + line.y() + line.height() > height)
                return block.position() + line.textStart();
        }
    }
    return std::nullopt;
}

// Leaves out the lines below `height` and ends the last one kept in an ellipsis, taking
// back characters until the ellipsis fits on that line.
void elideToHeight(QTextDocument &document, qreal height) {
    const auto cut = firstLineBelow(document, height);
    if (!cut)
        return;
    QTextCursor cursor(&document);
    cursor.setPosition(*cut);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Counted before the ellipsis goes in, so that a higher count afterwards means the ellipsis
    // has wrapped onto a further line.
    const int lines = document.lineCount();
    // If "the file" has no room for the ellipsis, the ellipsis and the "e" are taken back and "the
    // fil" is tried next. Each further round has a shorter text, and the loop also stops when only
    // the ellipsis is left, so it ends even in a very narrow field.
    for (;;) {
        // A paragraph break counts as space here, so the ellipsis joins the last kept word and
        // does not stand on an empty line.
        while (cursor.position() > 0 && document.characterAt(cursor.position() - 1).isSpace())
            cursor.deletePreviousChar();
        QTextCharFormat format = cursor.charFormat();
        format.setAnchor(false);  // the ellipsis opens nothing
        format.setAnchorHref(QString());
        cursor.insertText(QStringLiteral("\u2026"), format);
        (void)document.size();
        if (document.lineCount() <= lines || cursor.position() <= 1)
            return;
        cursor.deletePreviousChar();  // the ellipsis
        cursor.deletePreviousChar();  // one more character of the text
    }
}

}  // namespace

HyperlinkTextField::HyperlinkTextField(QWidget *parent) : QWidget(parent) {
    installHyperlinkTextFieldAccessibility();
    // Without tracking, move events come only while a button is held, and the hand cursor would
    // not appear on hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);  // a Tab stop only while the text has a link
    setAttribute(Qt::WA_TranslucentBackground);
    // Maximum lets a layout make the field lower than its hint, in which case the text is elided,
    // but not higher. The height-for-width flag is what makes layouts ask heightForWidth at all.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

HyperlinkTextField::~HyperlinkTextField() = default;

void HyperlinkTextField::setAttributedStringValue(const QTextDocumentFragment &text) {
    text_ = text;
    // The hand cursor may belong to a link of the old text; the next mouse move sets it again if
    // needed.
    unsetCursor();
    const bool hasLinks = !links().empty();
    // Tab reaches the links; a click opens them without taking the focus.
    setFocusPolicy(hasLinks ? Qt::TabFocus : Qt::NoFocus);
    // An index into the old links may not exist in the new text, so a focused field starts again
    // at its first link.
    focusedLink_ = hasLinks && hasFocus() ? 0 : -1;
    updateGeometry();
    update();
    notifyAccessibility();
}

// Sends nothing by itself; the flag is read when notifyAccessibility next runs.
void HyperlinkTextField::setAnnouncement(bool announcement) {
    announcement_ = announcement;
}

void HyperlinkTextField::notifyAccessibility() {
    if (!QAccessible::isActive())
        return;
    HyperlinkTextFieldAccessible::textChanged(this);
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    // A text set while the field is hidden changes the name but raises no alert.
    if (announcement_ && isVisible()) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

// The position in this list is the index that openLink, focusLink and the Tab order use. Links
// that were cut off with the elided lines are not in it.
std::vector<HyperlinkTextField::Link> HyperlinkTextField::links() const {
    std::vector<Link> result;
    const auto document = textView();
    const QPointF origin = titleRect().topLeft();
    for (const LinkRun &run : linkRuns(*document)) {
        Link link{run.start, run.end - run.start, run.url, {}, {}};
        QTextCursor cursor(document.get());
        cursor.setPosition(run.start);
        cursor.setPosition(run.end, QTextCursor::KeepAnchor);
        link.text = cursor.selectedText();
        // The bounds unite the rectangles of all lines, so for a wrapped link they also cover text
        // beside it. hyperlinkInfos keeps the lines apart for hit tests.
        for (const QRectF &rect : rangeRects(*document, run.start, run.end))
            link.bounds = link.bounds.united(rect.translated(origin));
        result.push_back(link);
    }
    return result;
}

// An index out of range, including the -1 of no focused link, returns false, and keyPressEvent
// then passes the key on. True means only that the address was handed to the workspace.
bool HyperlinkTextField::openLink(int index) {
    const auto all = links();
    if (index < 0 || index >= static_cast<int>(all.size()))
        return false;
    platform::Workspace &workspace = workspace_ ? *workspace_ : platform::Workspace::shared();
    workspace.openURL(all[static_cast<size_t>(index)].url.toStdString());
    return true;
}

void HyperlinkTextField::focusLink(int index) {
    if (index < 0 || index >= static_cast<int>(links().size()))
        return;
    // The focus must come first: focusInEvent selects link 0 for this reason, and the call after
    // it then sets the wanted index. The other way round, the index would be overwritten.
    setFocus(Qt::OtherFocusReason);
    setFocusedLink(index);
}

void HyperlinkTextField::setFocusedLink(int index) {
    focusedLink_ = index;
    update();
    if (index >= 0 && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
}

bool HyperlinkTextField::focusNextPrevChild(bool next) {
    // Tab walks the links inside the field first; past the last (or before the first) it
    // leaves the field as usual.
    const int count = static_cast<int>(links().size());
    if (hasFocus() && focusedLink_ >= 0) {
        const int to = focusedLink_ + (next ? 1 : -1);
        // With three links and the second focused, Tab goes from 1 to 2; the next Tab would give
        // 3, so the base class moves the focus out of the field.
        if (to >= 0 && to < count) {
            setFocusedLink(to);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void HyperlinkTextField::focusInEvent(QFocusEvent *event) {
    const int count = static_cast<int>(links().size());
    // Shift+Tab comes in from behind, so it starts at the last link and walks backwards.
    if (count > 0)
        setFocusedLink(event->reason() == Qt::BacktabFocusReason ? count - 1 : 0);
    QWidget::focusInEvent(event);
}

void HyperlinkTextField::focusOutEvent(QFocusEvent *event) {
    focusedLink_ = -1;
    update();
    QWidget::focusOutEvent(event);
}

void HyperlinkTextField::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Enter on the number pad carries the keypad modifier and must count as a plain key.
            // Other combinations are left to the base class.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                // Returning here keeps the event accepted, so the parent does not act on the same
                // key. When no link opens, the base class ignores the event and it travels on.
                if (openLink(focusedLink_))
                    return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void HyperlinkTextField::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    // Alignment moves lines sideways but does not change their breaks or height, so a repaint is
    // enough.
    update();
}

// Centres the field in the band: a text 36 high in a band at y 100 and 60 high is placed at y 112.
// A text higher than the band gets the band's full height and is elided.
void HyperlinkTextField::fitHeightInBand(const QRect &band) {
    const int height = std::min(heightForWidth(band.width()), band.height());
    setGeometry(band.x(), band.y() + (band.height() - height) / 2, band.width(), height);
}

int HyperlinkTextField::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Measures the uncut layout, since textView would limit the answer to the field's present
    // height.
    const auto document = layOut(width - margins.left() - margins.right());
    // Rounded up because a line is dropped as soon as it reaches below the field: 35.2 rounded
    // down to 35 would lose the last line.
    return static_cast<int>(std::ceil(bottomOfLastLine(*document))) + margins.top() +
           margins.bottom();
}

QSize HyperlinkTextField::sizeHint() const {
    const QMargins margins = contentsMargins();
    // At this width practically only the text's own breaks remain, so idealWidth is the width of
    // its longest line.
    const int width = static_cast<int>(std::ceil(layOut(QWIDGETSIZE_MAX)->idealWidth())) +
                      margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize HyperlinkTextField::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Text can wrap anywhere, so no width is required; the height keeps room for one line in the
    // field's font.
    return {0, fontMetrics().height() + margins.top() + margins.bottom()};
}

void HyperlinkTextField::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

QRect HyperlinkTextField::titleRect() const {
    return contentsRect();
}

// The caller owns the document, and blocks, lines and layouts taken from it are valid only while
// it lives.
std::unique_ptr<QTextDocument> HyperlinkTextField::textView() const {
    auto document = layOut(titleRect().width());
    elideToHeight(*document, titleRect().height());
    return document;
}

bool HyperlinkTextField::isElided() const {
    // Asks the uncut layout, because textView's document has already lost the lines in question.
    return firstLineBelow(*layOut(titleRect().width()), titleRect().height()).has_value();
}

std::unique_ptr<QTextDocument> HyperlinkTextField::layOut(qreal width) const {
    auto document = std::make_unique<QTextDocument>();
    // The default margin would shift each position and add to the measured height.
    document->setDocumentMargin(0);
    document->setDefaultFont(font());
    QTextOption option = document->defaultTextOption();
    option.setAlignment(alignment_);
    // A word wider than the field, such as a long address, is broken inside and does not run past
    // the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    QTextCursor cursor(document.get());
    cursor.insertFragment(text_);
    // The fragment's blocks keep their own alignment; the field's one applies to all.
    QTextBlockFormat block;
    block.setAlignment(alignment_);
    cursor.select(QTextCursor::Document);
    // Merging changes the alignment alone; other paragraph properties of the fragment stay.
    cursor.mergeBlockFormat(block);
    document->setTextWidth(width);
    (void)document->size();  // lays the whole text out now, so its lines can be asked
    return document;
}

// A link gives one entry for each line it covers, each with the whole link's range and its own
// rectangle. No links gives nullopt, not an empty list.
std::optional<std::vector<HyperlinkInfo>> HyperlinkTextField::hyperlinkInfos() const {
    const auto document = textView();
    const QPointF origin = titleRect().topLeft();
    std::vector<HyperlinkInfo> infos;
    for (const LinkRun &run : linkRuns(*document)) {
        for (const QRectF &rect : rangeRects(*document, run.start, run.end)) {
            infos.push_back({run.start, run.end - run.start, run.url, rect.translated(origin)});
        }
    }
    if (infos.empty())
        return std::nullopt;
    return infos;
}

std::optional<int> HyperlinkTextField::characterIndexAt(QPointF point) const {
    const auto document = textView();
    if (document->isEmpty())
        return std::nullopt;
    const QPointF local = point - QPointF(titleRect().topLeft());
    // The nearest line: the last one that starts at or above the point.
    std::optional<int> index;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal top = layout->position().y() + line.y();
            // The test for `index` makes the first line count even for a point above it; a point
            // below the text ends up on the last line.
            if (index && top > local.y())
                return index;
            const int column =
                line.xToCursor(local.x() - layout->position().x(), QTextLine::CursorOnCharacter);
            // Keeps the answer on a character of this line: with a start of 10 and a length of 8,
            // a column of 18 becomes 17. Columns count from the block, so its position is added.
            index = block.position() +
                    std::min(column, line.textStart() + std::max(0, line.textLength() - 1));
        }
    }
    return index;
}

std::optional<QString> HyperlinkTextField::linkAt(QPointF point) const {
    const auto index = characterIndexAt(point);
    if (!index)
        return std::nullopt;
    const auto infos = hyperlinkInfos();
    if (!infos)
        return std::nullopt;
    for (const HyperlinkInfo &info : *infos) {
        if (info.location <= *index && *index < info.location + info.length)
            return info.url;
    }
    return std::nullopt;
}

void HyperlinkTextField::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const auto document = textView();
    painter.translate(titleRect().topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws with the Text role, while the field stands on a window background, so the
    // window's text colour is put in its place.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    document->documentLayout()->draw(&painter, context);
    // The bounds used for the ring are already in widget coordinates; with the translation still
    // on, the offset would count twice.
    painter.resetTransform();
    paintFocusRing(painter);
}

void HyperlinkTextField::paintFocusRing(QPainter &painter) const {
    if (!hasFocus() || focusedLink_ < 0)
        return;
    const auto all = links();
    // The field may have become smaller since the link was focused, and elision can leave fewer
    // links than the stored index expects.
    if (focusedLink_ >= static_cast<int>(all.size()))
        return;
    // The ring stands just outside the link's text, inside the field's own area.
    const qreal half = platform::ui::kFocusRingWidth / 2.0;
    // The pen is centred on the rectangle's edge, so half its width is added around the link and
    // kept free at the field's border. Otherwise the outer half of the ring could be cut off.
    const QRectF ring = all[static_cast<size_t>(focusedLink_)]
                            .bounds.adjusted(-half - 1, -half, half + 1, half)
                            .intersected(QRectF(rect()).adjusted(half, half, -half, -half));
    QPen pen(platform::ui::focusRingColor(), platform::ui::kFocusRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(ring);
}

void HyperlinkTextField::resetHyperlinkCursorRects(QPointF point) {
    const auto infos = hyperlinkInfos();
    if (infos) {
        for (const HyperlinkInfo &info : *infos) {
            // Tests the rectangle of each line, so the blank space beside a wrapped link does not
            // show the hand.
            if (info.rect.contains(point)) {
                setCursor(Qt::PointingHandCursor);
                return;
            }
        }
    }
    unsetCursor();
}

void HyperlinkTextField::mouseMoveEvent(QMouseEvent *event) {
    resetHyperlinkCursorRects(event->position());
}

void HyperlinkTextField::leaveEvent(QEvent *) {
    unsetCursor();
}

void HyperlinkTextField::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto url = linkAt(event->position());
    if (!url)
        return;
    // linkAt already gives the address, so this does not go through openLink, which needs an index
    // into links().
    platform::Workspace &workspace = workspace_ ? *workspace_ : platform::Workspace::shared();
    workspace.openURL(url->toStdString());
}

}  // namespace hoist
