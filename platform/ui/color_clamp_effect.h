#pragma once
// Draws a widget in one colour: every pixel takes the colour's red, green and blue and keeps
// its own transparency (the colour clamp with minimum (r,g,b,0) and maximum (r,g,b,1)).

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>

namespace platform::ui {

class ColorClampEffect : public QGraphicsEffect {
    Q_OBJECT

  public:
    explicit ColorClampEffect(QColor color, QObject *parent = nullptr);
    QColor color() const { return color_; }

    // The clamp applied to an image (premultiplied or not); exposed for tests.
    static QImage clamp(const QImage &source, QColor color);

  protected:
    void draw(QPainter *painter) override;

  private:
    QColor color_;
};

}  // namespace platform::ui
