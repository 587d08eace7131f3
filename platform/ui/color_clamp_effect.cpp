/*
 * Recolours a widget's rendered pixels to one colour while painting, leaving their alpha alone.
 */
#include "platform/ui/color_clamp_effect.h"

#include <QPainter>

namespace platform::ui {

ColorClampEffect::ColorClampEffect(QColor color, QObject *parent)
    : QGraphicsEffect(parent), color_(color) {}

QImage ColorClampEffect::clamp(const QImage &source, QColor color) {
    // Unpremultiplied pixels let the colour be written without scaling it by alpha: with pure red,
    // (10, 20, 30, 128) becomes (255, 0, 0, 128). The alpha of `color` itself is ignored.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb = color.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(line[x]));
        }
    }
    return image;
}

void ColorClampEffect::draw(QPainter *painter) {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset);
    if (pixmap.isNull())
        return;
    const QImage clamped = clamp(pixmap.toImage(), color_);
    const QTransform saved = painter->worldTransform();
    // The pixmap and its offset are in device coordinates, so the painter's transform would apply
    // a second time if left in place.
    painter->setWorldTransform(QTransform());
    painter->drawImage(offset, clamped);
    painter->setWorldTransform(saved);
}

}  // namespace platform::ui
