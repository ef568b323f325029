/*
 * Draws the message list's two row icons with QPainter, each built from pixmaps at scales 1, 2 and
 * 3 with matching device pixel ratios, and caches both icons in a function-local static. The
 * application icon is instead assembled from bundled PNG files in six sizes.
 */
#include "ui/RowImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Draws the envelope into the 16x16 logical square of P.
void DrawEnvelope(QPainter &P, const QRectF &Box)
{
    const QColor paper(0xFA, 0xF6, 0xE8);
    const QColor edge(0x6B, 0x5B, 0x3E);
    P.setPen(QPen(edge, 1.0));
    P.setBrush(paper);
    P.drawRect(Box);
    // The flap: two lines from the top corners to the middle.
    QPainterPath flap;
    flap.moveTo(Box.topLeft());
    // The flap's tip sits 60% of the way down the box: for the index 1 box, 2.5 + 9 * 0.6 = 7.9.
    flap.lineTo(Box.center().x(), Box.top() + Box.height() * 0.6);
    flap.lineTo(Box.topRight());
    P.setBrush(QColor(0xEC, 0xE3, 0xC8));
    P.drawPath(flap);
}

void DrawArrow(QPainter &P)
{
    // A green arrow pointing right over the lower right part.
    QPainterPath arrow;
    arrow.moveTo(6.5, 9.5);
    arrow.lineTo(10.5, 9.5);
    arrow.lineTo(10.5, 7.0);
    arrow.lineTo(15.5, 11.5);
    arrow.lineTo(10.5, 16.0);
    arrow.lineTo(10.5, 13.5);
    arrow.lineTo(6.5, 13.5);
    arrow.closeSubpath();
    P.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1.0));
    P.setBrush(QColor(0x43, 0xA0, 0x47));
    P.drawPath(arrow);
}

QPixmap DrawRowImage(int Index, int Scale)
{
    // Painting uses 16x16 logical units scaled up. For example, Scale 2 gives a 32x32 pixmap whose
    // ratio of 2 makes it count as 16x16.
    QPixmap pixmap(16 * Scale, 16 * Scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Scale, Scale);
    if (Index == 1) {
        // The index 1 envelope is smaller and sits higher, leaving the lower right area to the
        // arrow.
        DrawEnvelope(p, QRectF(0.5, 2.5, 12, 9));
        DrawArrow(p);
    } else {
        DrawEnvelope(p, QRectF(0.5, 3.5, 15, 10));
    }
    p.end();
    pixmap.setDevicePixelRatio(Scale);
    return pixmap;
}

} // namespace

QIcon RowImage(int Index)
{
    // Both icons are built once, on the first call, and then shared by every later call.
    static const QIcon images[2] = {
        [] {
            QIcon icon;
            for (int scale : {1, 2, 3})
                icon.addPixmap(DrawRowImage(0, scale));
            return icon;
        }(),
        [] {
            QIcon icon;
            for (int scale : {1, 2, 3})
                icon.addPixmap(DrawRowImage(1, scale));
            return icon;
        }(),
    };
    // Any index other than 1, negative ones included, yields the plain envelope.
    return images[Index == 1 ? 1 : 0];
}

static void InitIconResources()
{
    // Registers the compiled resource bundle so that the ":/icons/..." paths below resolve.
    Q_INIT_RESOURCE(tidewell);
}

QIcon ApplicationIcon()
{
    InitIconResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/tidewell-%1.png").arg(size), QSize(size, size));
    return icon;
}
