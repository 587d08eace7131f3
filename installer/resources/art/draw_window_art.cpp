// Draws the main window's background picture (InstallBg.png) with QPainter, so the artwork
// is reproducible from source: hoist_draw_window_art <output folder>.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Drawing units, not pixels: main scales the painter, so the same coordinates serve both image
// sizes.
constexpr int kWidth = 600;
constexpr int kHeight = 440;
// Spans x 40 to 560 and y 76 to 312, with its centre at (300, 194).
const QRectF kHero(40, 76, 520, 236);  // the carousel's place

void drawBackdrop(QPainter &p) {
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(0xEE, 0xF3, 0xFF));
    sky.setColorAt(0.45, QColor(0xFA, 0xFB, 0xFF));
    sky.setColorAt(1.0, Qt::white);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), sky);
}

void drawHeroCard(QPainter &p) {
    QPainterPath card;
    card.addRoundedRect(kHero, 18, 18);
    // A soft shadow under the card.
    for (int i = 8; i > 0; --i) {
        // Eight nearly transparent layers overlap, so the shadow is darkest near the card and
        // fades outwards. The shift of 6 moves it down: at i = 8 it reaches from y 74 to 326,
        // which is 2 above the card and 14 below.
        QPainterPath shadow;
        shadow.addRoundedRect(kHero.adjusted(-i, -i + 6, i, i + 6), 18 + i, 18 + i);
        p.fillPath(shadow, QColor(40, 60, 140, 3));
    }
    QLinearGradient fill(kHero.topLeft(), kHero.bottomRight());
    fill.setColorAt(0.0, QColor(0x3A, 0x7B, 0xFF));
    fill.setColorAt(1.0, QColor(0x7A, 0x4D, 0xF0));
    p.fillPath(card, fill);
    // The clip, brush and pen set for the bubbles must not reach drawParcel, so restore drops
    // them.
    p.save();
    p.setClipPath(card);
    // Centres are in window coordinates. The first circle spans x -30 to 210, and the clip cuts it
    // at the card's edge.
    const struct {
        double x, y, r;
        int alpha;
    } bubbles[] = {{90, 110, 120, 40}, {520, 300, 150, 36}, {470, 96, 60, 30}, {160, 300, 70, 26}};
    for (const auto &b : bubbles) {
        QRadialGradient glow(QPointF(b.x, b.y), b.r);
        glow.setColorAt(0.0, QColor(255, 255, 255, b.alpha));
        // Full transparency at the radius leaves the circle without a visible rim.
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(b.x, b.y), b.r, b.r);
    }
    p.restore();
}

// A parcel with a downward arrow: what the installer does, in one picture.
void drawParcel(QPainter &p) {
    const QPointF c = kHero.center();
    QPainterPath box;
    box.addRoundedRect(QRectF(c.x() - 46, c.y() - 22, 92, 70), 12, 12);
    p.fillPath(box, QColor(255, 255, 255, 235));
    p.fillRect(QRectF(c.x() - 46, c.y() - 4, 92, 4), QColor(0x5A, 0x66, 0xF5, 90));
    QPen arrow(QColor(255, 255, 255, 245), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    // The shaft runs from y 116 to 160. The round cap adds 4.5, which leaves a gap of 7.5 above
    // the box at 172.
    p.drawLine(QPointF(c.x(), c.y() - 78), QPointF(c.x(), c.y() - 34));
    p.drawPolyline(QPolygonF({QPointF(c.x() - 18, c.y() - 52), QPointF(c.x(), c.y() - 34),
                              QPointF(c.x() + 18, c.y() - 52)}));
    p.setPen(QPen(QColor(0x5A, 0x66, 0xF5), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - 20, c.y() + 26), QPointF(c.x() + 20, c.y() + 26));
}

}  // namespace

int main(int argc, char **argv) {
    // Has to be set before the application object is created, which picks its platform plugin
    // then; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the constructor, which removes the options Qt recognises from argc and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (int scale : {1, 2}) {
        QImage image(kWidth * scale, kHeight * scale, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        // A new QImage has uninitialised pixels, so the opaque backdrop must be drawn first and
        // cover everything.
        drawBackdrop(p);
        drawHeroCard(p);
        drawParcel(p);
        p.end();
        const QString name = scale == 1 ? "/InstallBg.png" : "/InstallBg@2x.png";
        // The folder must already exist. If the second image fails, the first stays on disk.
        if (!image.save(QString::fromLocal8Bit(argv[1]) + name)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
