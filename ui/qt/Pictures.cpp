/*
 * Draws the program's pictures with QPainter onto transparent square images and turns them into
 * icons. Canvas starts a painter scaled to a fixed grid; each Draw function draws in grid units,
 * ends the painter and returns the image. Pictures builds every icon once, in its constructor,
 * from pixmaps of several sizes.
 */
#include "ui/qt/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qv {
namespace {

// Drawing happens on a 32-unit grid, scaled to the image size.
QImage Canvas(int size, QPainter& p, double units) {
    // Premultiplied ARGB filled transparent, so everything outside the drawn shapes stays
    // see-through.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // The painter is left active on the image; each caller must call p.end() before using the
    // returned image.
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Scale is size over units: a 16-pixel tray image on the 32-unit grid gives 0.5, so every
    // coordinate is halved; at 64 pixels it is doubled.
    p.scale(size / units, size / units);
    return img;
}

void DrawCylinder(QPainter& p, const QColor& body) {
    // All shades come from the body colour, so both tray variants share the same shape and light.
    const QColor light = body.lighter(150), dark = body.darker(160), outline = body.darker(260);
    const QRectF top(3, 3, 18, 7), bottom(3, 17, 18, 7);

    // The side runs down the left edge, along the lower half of the bottom ellipse, up the right
    // edge and back along the lower half of the top ellipse.
    QPainterPath side;
    side.moveTo(3, 6.5);
    side.lineTo(3, 20.5);
    side.arcTo(bottom, 180, 180);
    side.lineTo(21, 6.5);
    side.arcTo(top, 0, -180);
    // Horizontal gradient across the width (3 to 21), brightest at 40% for a rounded look.
    QLinearGradient shade(3, 0, 21, 0);
    shade.setColorAt(0, dark);
    shade.setColorAt(0.4, light);
    shade.setColorAt(1, dark);
    p.setPen(QPen(outline, 1.0));
    p.setBrush(shade);
    p.drawPath(side);

    // The bands of the stacked platters.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, 0.8));
    // drawArc takes sixteenths of a degree; 180 to 360 degrees is the lower half of each band.
    p.drawArc(QRectF(3, 8, 18, 7), 180 * 16, 180 * 16);
    p.drawArc(QRectF(3, 12.5, 18, 7), 180 * 16, 180 * 16);

    p.setPen(QPen(outline, 1.0));
    p.setBrush(light);
    // Drawn last so the full lid covers the upper edge of the side path.
    p.drawEllipse(top);
}

void DrawPlugOnCable(QPainter& p) {
    const QColor cable(40, 40, 48);
    QPainterPath wire;
    wire.moveTo(12, 24);
    // From under the cylinder (12,24) the cable curves right and ends at x 21, inside the plug
    // body that starts at 20.5, so the two meet without a gap.
    wire.cubicTo(12, 30, 17, 28.5, 21, 27.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(cable, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wire);

    // Plug body with two prongs pointing right.
    p.setPen(QPen(QColor(30, 30, 30), 0.8));
    p.setBrush(QColor(150, 150, 160));
    p.drawRoundedRect(QRectF(20.5, 23.5, 6.5, 8), 1.2, 1.2);
    p.setBrush(QColor(220, 200, 120));
    p.drawRect(QRectF(27, 25, 4, 1.6));
    p.drawRect(QRectF(27, 28.4, 4, 1.6));
}

QIcon IconOf(QImage (*draw)(bool, int), bool flag, std::initializer_list<int> sizes) {
    QIcon icon;
    // One pixmap per size, so the icon needs no scaling at those sizes.
    for (int s : sizes) icon.addPixmap(QPixmap::fromImage(draw(flag, s)));
    return icon;
}

}  // namespace

QImage DrawTrayImage(bool anyConnections, int size) {
    QPainter p;
    QImage img = Canvas(size, p, 32);
    // Only the body colour depends on anyConnections; the plug is the same in both.
    DrawCylinder(p, anyConnections ? QColor(46, 160, 60) : QColor(232, 196, 28));
    DrawPlugOnCable(p);
    p.end();
    return img;
}

QImage DrawRowImage(int size) {
    QPainter p;
    // On the 16-unit grid a 16-pixel image has one unit per pixel.
    QImage img = Canvas(size, p, 16);
    const QColor cable(50, 60, 90);
    p.setPen(QPen(cable, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Four arms, each ending at the square that spans 5 to 11.
    p.drawLine(QPointF(1, 8), QPointF(5, 8));
    p.drawLine(QPointF(11, 8), QPointF(15, 8));
    p.drawLine(QPointF(8, 1), QPointF(8, 5));
    p.drawLine(QPointF(8, 11), QPointF(8, 15));
    p.setPen(QPen(QColor(30, 40, 70), 1.0));
    p.setBrush(QColor(110, 150, 210));
    p.drawRect(QRectF(5, 5, 6, 6));
    p.end();
    return img;
}

QImage DrawSortMark(bool ascending, int size) {
    QPainter p;
    QImage img = Canvas(size, p, 16);
    const QPointF up[3] = {{3, 11.5}, {13, 11.5}, {8, 4}};
    const QPointF down[3] = {{3, 4.5}, {13, 4.5}, {8, 12}};
    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(Qt::NoBrush);
    // Points up for ascending, down for descending.
    p.drawPolygon(ascending ? up : down, 3);
    p.end();
    return img;
}

Pictures::Pictures()
    : TrayIdle(IconOf(DrawTrayImage, false, {16, 22, 24, 32, 48, 64})),
      TrayBusy(IconOf(DrawTrayImage, true, {16, 22, 24, 32, 48, 64})),
      Row(QPixmap::fromImage(DrawRowImage(16))),
      MarkUp(QPixmap::fromImage(DrawSortMark(true, 16))),
      MarkDown(QPixmap::fromImage(DrawSortMark(false, 16))) {
    // The row icon also gets a 32-pixel image beside the 16-pixel one.
    Row.addPixmap(QPixmap::fromImage(DrawRowImage(32)));
}

}  // namespace qv
