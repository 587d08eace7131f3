// Renders the sample carousel package of the demo and the tests, and the two indicator images.
//
//   render_carousel pages <folder> <en|ar>   three page images (pageN.png, and pageN@2x.png
//                                            for dense screens) and CycleScroll.txt
//   render_carousel indicators <folder>      indicatorChecked.png, indicatorUnChecked.png
//
// Runs headless (QT_QPA_PLATFORM=offscreen); the pictures need no fonts, the captions are
// drawn by the carousel itself from CycleScroll.txt.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cmath>
#include <cstdio>

namespace {

// Page units, not pixels: renderPage scales them up for dense images, and the gradient, the disc
// positions and the caption rectangle are all derived from them.
constexpr int kPageWidth = 520;  // the carousel of the main window
constexpr int kPageHeight = 236;

// One page's colours and its two captions. The caption index is the language number that
// renderPages passes on: 0 for en, 1 for ar.
struct PageStyle {
    QColor from, to, accent;
    const char *caption[2];  // en, ar
};

// The order matters: renderPage picks the drawing by index (0 arrow, 1 shield, 2 rocket). The page
// loops and the CycleNum entry spell out the count 3, so a page added here needs those changed
// too.
const PageStyle kPages[] = {
    {QColor(0x4f, 0x46, 0xe5),
     QColor(0x06, 0xb6, 0xd4),
     QColor(255, 255, 255),
     {"Downloads at full speed", "تنزيل بأقصى سرعة"}},
    {QColor(0x05, 0x96, 0x69),
     QColor(0x84, 0xcc, 0x16),
     QColor(255, 255, 255),
     {"Installed safely into Applications", "تثبيت آمن في التطبيقات"}},
    {QColor(0xf9, 0x73, 0x16),
     QColor(0xdb, 0x27, 0x77),
     QColor(255, 255, 255),
     {"Ready to use in a moment", "جاهز للاستخدام خلال لحظات"}},
};

// Fills the whole page, which renderPage relies on because a new QImage starts with undefined
// pixels. The painter is left with no pen and the last glow as its brush.
void paintBackground(QPainter &p, const PageStyle &style, int seed) {
    QLinearGradient gradient(0, 0, kPageWidth, kPageHeight);
    gradient.setColorAt(0, style.from);
    gradient.setColorAt(1, style.to);
    p.fillRect(0, 0, kPageWidth, kPageHeight, gradient);
    // Soft light discs give the flat gradient some depth.
    for (int i = 0; i < 6; ++i) {
        // The remainders scatter the discs without a random source, so every run gives the same
        // picture. For seed 0 and i = 5, x is 1746 mod 520 = 186, y is 371 mod 165.2 = 40.6 and r
        // is 40 + 25 * 1 = 65. Disc centres stay in the upper 70% of the page.
        double x = std::fmod(97.0 * (i + 1) * (seed + 3), kPageWidth);
        double y = std::fmod(53.0 * (i + 2) * (seed + 1), kPageHeight * 0.7);
        double r = 40 + 25 * ((i + seed) % 4);
        // The glow fades to full transparency at r, the same radius as the ellipse below, so the
        // disc shows no edge.
        QRadialGradient glow(QPointF(x, y), r);
        glow.setColorAt(0, QColor(255, 255, 255, 60));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// A download arrow into a tray.
void paintDownload(QPainter &p, QPointF c) {
    // Offsets are from the centre c, with y growing downwards. The arrow is filled only, as the
    // caller has switched the pen off.
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(-18, -60));
    arrow.lineTo(c + QPointF(18, -60));
    arrow.lineTo(c + QPointF(18, -15));
    arrow.lineTo(c + QPointF(42, -15));
    arrow.lineTo(c + QPointF(0, 28));
    arrow.lineTo(c + QPointF(-42, -15));
    arrow.lineTo(c + QPointF(-18, -15));
    arrow.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawPath(arrow);
    // The tray is an open line, so it needs a pen. The arrow's tip at 28 reaches below the rim at
    // 20 and stops above the base at 48.
    p.setPen(QPen(QColor(255, 255, 255, 235), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF(
        {c + QPointF(-62, 20), c + QPointF(-62, 48), c + QPointF(62, 48), c + QPointF(62, 20)}));
}

// A shield with a tick.
void paintShield(QPainter &p, QPointF c) {
    QPainterPath shield;
    shield.moveTo(c + QPointF(0, -62));
    // The right half runs down to the point and the next two curves mirror it with x negated;
    // change both halves together to keep the shield symmetric.
    shield.cubicTo(c + QPointF(30, -48), c + QPointF(52, -48), c + QPointF(58, -46));
    shield.cubicTo(c + QPointF(58, 10), c + QPointF(36, 42), c + QPointF(0, 62));
    shield.cubicTo(c + QPointF(-36, 42), c + QPointF(-58, 10), c + QPointF(-58, -46));
    shield.cubicTo(c + QPointF(-52, -48), c + QPointF(-30, -48), c + QPointF(0, -62));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawPath(shield);
    // The same green as the start of the second page's gradient in kPages.
    p.setPen(QPen(QColor(0x05, 0x96, 0x69), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({c + QPointF(-24, 0), c + QPointF(-6, 18), c + QPointF(26, -16)}));
}

// A rocket leaving a trail.
void paintRocket(QPainter &p, QPointF c) {
    // The move and rotation must not outlive this drawing, hence the save and the restore at the
    // end.
    p.save();
    p.translate(c);
    // The rocket is drawn upright around the origin; a turn of 45 degrees clockwise points its
    // nose to the upper right and its flame to the lower left.
    p.rotate(45);
    QPainterPath body;
    body.moveTo(0, -64);
    body.cubicTo(26, -40, 24, 10, 18, 30);
    body.lineTo(-18, 30);
    body.cubicTo(-24, 10, -26, -40, 0, -64);
    p.setBrush(QColor(255, 255, 255, 240));
    p.drawPath(body);
    // The window repeats the end colour of the third page's gradient in kPages.
    p.setBrush(QColor(0xdb, 0x27, 0x77));
    p.drawEllipse(QPointF(0, -18), 9, 9);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawPolygon(QPolygonF({QPointF(-18, 6), QPointF(-34, 34), QPointF(-16, 30)}));
    p.drawPolygon(QPolygonF({QPointF(18, 6), QPointF(34, 34), QPointF(16, 30)}));
    p.setBrush(QColor(255, 220, 120, 230));
    p.drawPolygon(QPolygonF({QPointF(-10, 32), QPointF(0, 62), QPointF(10, 32)}));
    p.restore();
}

// Paints one page; index must be 0 to 2, as it goes into kPages unchecked. Scale 1 gives 520x236
// pixels and scale 2 gives 1040x472, with the shapes redrawn at the larger size rather than
// enlarged.
QImage renderPage(int index, int scale) {
    QImage image(kPageWidth * scale, kPageHeight * scale, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    paintBackground(p, kPages[index], index);
    // The drawings fill their shapes without an outline and count on this pen.
    p.setPen(Qt::NoPen);
    QPointF centre(kPageWidth / 2.0, kPageHeight * 0.40);
    if (index == 0)
        paintDownload(p, centre);
    if (index == 1)
        paintShield(p, centre);
    if (index == 2)
        paintRocket(p, centre);
    return image;
}

// HTML escaping serves here because it yields only &lt;, &gt;, &amp; and &quot;, which XML
// predefines as well.
QString xmlEscaped(const QString &text) {
    return text.toHtmlEscaped();
}

// Writes the property list that names the page images and captions; language must be 0 or 1. An
// existing file is replaced.
bool writeDescription(const QString &folder, int language) {
    QFile file(folder + "/CycleScroll.txt");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>CycleNum</key>\n\t<integer>3</integer>\n";
    for (int i = 0; i < 3; ++i) {
        int d = i + 1;
        // Keys carry the page number counted from 1, so the first page gives CycleImg1 with
        // page1.png. The font size is written separately because it is an integer, not a string.
        auto entry = [&](const char *key, const QString &value) {
            out << "\t<key>" << key << d << "</key>\n\t<string>" << xmlEscaped(value)
                << "</string>\n";
        };
        entry("CycleImg", QString("page%1.png").arg(d));
        entry("CycleText", QString::fromUtf8(kPages[i].caption[language]));
        out << "\t<key>CycleFontSize" << d << "</key>\n\t<integer>22</integer>\n";
        // Leaves 20 units free on either side: 520 - 40 gives "20,22,480,36".
        entry("CycleRect", QString("20,22,%1,36").arg(kPageWidth - 40));  // bottom band
        entry("CycleColor", "255,255,255,242");
    }
    out << "</dict>\n</plist>\n";
    // The stream buffers its text, so a failed write shows in the file's error state only after
    // this flush.
    out.flush();
    return file.error() == QFile::NoError;
}

// Returns 0 on success and 1 at the first failure, leaving the images saved so far in place. The
// description comes last, once all six images are saved. Any language other than "ar" gives the
// English captions.
int renderPages(const QString &folder, const QString &language) {
    if (!QDir().mkpath(folder))
        return 1;
    for (int i = 0; i < 3; ++i) {
        if (!renderPage(i, 1).save(QString("%1/page%2.png").arg(folder).arg(i + 1)) ||
            !renderPage(i, 2).save(QString("%1/page%2@2x.png").arg(folder).arg(i + 1)))
            return 1;
    }
    return writeDescription(folder, language == "ar" ? 1 : 0) ? 0 : 1;
}

QImage renderIndicator(bool checked) {
    constexpr int kSize = 12;  // the indicator buttons of the main window
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    // The disc leaves the corners unpainted, and a new image's pixels are undefined, so they are
    // cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF disc(1, 1, kSize - 2, kSize - 2);
    if (checked) {
        QLinearGradient fill(0, 0, 0, kSize);
        fill.setColorAt(0, QColor(0x60, 0x8d, 0xff));
        fill.setColorAt(1, QColor(0x3b, 0x5b, 0xdb));
        p.setBrush(fill);
        p.setPen(QPen(QColor(0x2f, 0x4a, 0xb8), 1));
    } else {
        p.setBrush(QColor(0xd5, 0xd9, 0xe0));
        p.setPen(QPen(QColor(0xbf, 0xc4, 0xcc), 1));
    }
    // The pen is 1 wide and centred on the outline. Moving the outline in by half of that keeps
    // the stroke inside disc, with one clear pixel at each side of the image.
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    return image;
}

int renderIndicators(const QString &folder) {
    if (!QDir().mkpath(folder))
        return 1;
    bool ok = renderIndicator(true).save(folder + "/indicatorChecked.png") &&
              renderIndicator(false).save(folder + "/indicatorUnChecked.png");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    // 2 means that neither command form matched; the render functions return only 0 or 1, so the
    // usage text cannot hide a failed write.
    int status = 2;
    // The count includes the program name, so "pages" takes exactly a folder and a language.
    if (args.size() == 4 && args[1] == "pages")
        status = renderPages(args[2], args[3]);
    if (args.size() == 3 && args[1] == "indicators")
        status = renderIndicators(args[2]);
    if (status == 2) {
        std::fprintf(stderr,
                     "usage: render_carousel pages <folder> <en|ar>\n"
                     "       render_carousel indicators <folder>\n");
    } else if (status != 0) {
        std::fprintf(stderr, "render_carousel: cannot write into the folder\n");
    }
    return status;
}
