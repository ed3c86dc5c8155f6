/*
 * Draws a set of line icons with QPainter and offers them in place of the style's stock ones.
 * standardIcon() looks up a drawing for the pixmap asked for, and flat_icon() paints it at several
 * sizes in a normal and a disabled ink; a pixmap with no drawing falls through to Fusion. drawn()
 * sets scale, pen and brush before it calls draw(), so the shape functions work in grid units and
 * choose no colours.
 */
#include "apps/desktop/flat_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <initializer_list>
#include <optional>

namespace clipwell::desktop {

namespace {

// Each drawing is made on a 16 × 16 grid and scaled to the pixmap's size.
QPainterPath outline(std::initializer_list<QPointF> corners) {
    QPainterPath path;
    for (const QPointF& corner : corners) {
        // The first corner only places the pen. Closing the path adds the last side, so three
        // corners give a full triangle with a rounded join at each.
        if (path.elementCount() == 0) {
            path.moveTo(corner);
        } else {
            path.lineTo(corner);
        }
    }
    path.closeSubpath();
    return path;
}

void draw_page(QPainter& painter) {
    painter.drawPath(outline({{4, 2}, {9.5, 2}, {12.5, 5}, {12.5, 14}, {4, 14}}));
    painter.drawLine(QPointF(6, 8), QPointF(10.5, 8));
    painter.drawLine(QPointF(6, 10.5), QPointF(10.5, 10.5));
}

void draw_reload(QPainter& painter) {
    // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. This one runs
    // from 60° through 280° to 340°, leaving an 80° gap at the right; the two lines make the
    // arrowhead at the 60° end.
    painter.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
    painter.drawLine(QPointF(10.5, 2.5), QPointF(10.8, 4.7));
    painter.drawLine(QPointF(10.8, 4.7), QPointF(8.6, 5.2));
}

void draw_save(QPainter& painter) {
    painter.drawLine(QPointF(8, 2.5), QPointF(8, 10));
    painter.drawLine(QPointF(4.8, 7), QPointF(8, 10));
    painter.drawLine(QPointF(11.2, 7), QPointF(8, 10));
    painter.drawLine(QPointF(3, 13.5), QPointF(13, 13.5));
}

void draw_warning(QPainter& painter) {
    painter.drawPath(outline({{8, 2}, {14.5, 13.5}, {1.5, 13.5}}));
    painter.drawLine(QPointF(8, 6.5), QPointF(8, 9.5));
    // With the round pen cap a point comes out as a dot as wide as the pen.
    painter.drawPoint(QPointF(8, 11.6));
}

// The three round ones: a question mark, an "i" or a cross in a circle.
void draw_circled(QPainter& painter, FlatIcon kind) {
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    if (kind == FlatIcon::question) {
        // Runs from -60° through 240° to 180°, open at the lower left. Around the centre (8, 6.5)
        // with radius 2 it starts at about (9, 8.2), where the next line takes over as the stem.
        painter.drawArc(QRectF(6, 4.5, 4, 4), -60 * 16, 240 * 16);
        painter.drawLine(QPointF(9, 8.2), QPointF(8, 9.5));
        painter.drawPoint(QPointF(8, 11.5));
    } else if (kind == FlatIcon::information) {
        painter.drawPoint(QPointF(8, 5.2));
        painter.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
    } else {
        painter.drawLine(QPointF(6, 6), QPointF(10, 10));
        painter.drawLine(QPointF(10, 6), QPointF(6, 10));
    }
}

// There is no default branch: a kind without a case here would leave its pixmap transparent.
void draw(QPainter& painter, FlatIcon kind) {
    switch (kind) {
        case FlatIcon::start:
            painter.drawPath(outline({{5, 3}, {13, 8}, {5, 13}}));
            return;
        case FlatIcon::cancel:
            painter.drawLine(QPointF(4, 4), QPointF(12, 12));
            painter.drawLine(QPointF(12, 4), QPointF(4, 12));
            return;
        case FlatIcon::folder:
            painter.drawPath(outline({{2, 4}, {6, 4}, {7.5, 5.5}, {14, 5.5}, {14, 13}, {2, 13}}));
            return;
        case FlatIcon::file:
            return draw_page(painter);
        case FlatIcon::reload:
            return draw_reload(painter);
        case FlatIcon::save:
            return draw_save(painter);
        case FlatIcon::warning:
            return draw_warning(painter);
        case FlatIcon::question:
        case FlatIcon::information:
        case FlatIcon::critical:
            return draw_circled(painter, kind);
    }
}

QPixmap drawn(FlatIcon kind, int size, const QColor& ink) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dividing by 16.0 keeps the fraction: size 24 scales by 1.5, where whole numbers would give
    // 1. The pen grows too, from 1.4 units to 2.1 pixels.
    painter.scale(size / 16.0, size / 16.0);
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath() fills with the brush, so the other outlines need an empty one to stay hollow;
    // only the start triangle is solid.
    painter.setBrush(kind == FlatIcon::start ? QBrush(ink) : QBrush(Qt::NoBrush));
    draw(painter, kind);
    return pixmap;
}

// Several stock pixmaps may share a drawing, as the cancel and clear buttons do. An empty answer
// tells standardIcon() to ask the base style.
std::optional<FlatIcon> drawing_for(QStyle::StandardPixmap pixmap) {
    switch (pixmap) {
        case QStyle::SP_MediaPlay:
            return FlatIcon::start;
        case QStyle::SP_DialogCancelButton:
        case QStyle::SP_LineEditClearButton:
            return FlatIcon::cancel;
        case QStyle::SP_DirOpenIcon:
            return FlatIcon::folder;
        case QStyle::SP_FileIcon:
            return FlatIcon::file;
        case QStyle::SP_BrowserReload:
            return FlatIcon::reload;
        case QStyle::SP_DialogSaveButton:
            return FlatIcon::save;
        case QStyle::SP_MessageBoxWarning:
            return FlatIcon::warning;
        case QStyle::SP_MessageBoxQuestion:
            return FlatIcon::question;
        case QStyle::SP_MessageBoxInformation:
            return FlatIcon::information;
        case QStyle::SP_MessageBoxCritical:
            return FlatIcon::critical;
        default:
            return std::nullopt;
    }
}

}  // namespace

QIcon flat_icon(FlatIcon kind, const QColor& ink, const QColor& disabled_ink) {
    QIcon icon;
    // QIcon shrinks a stored pixmap when needed but does not enlarge one, so 64 pixels is the
    // largest these icons get.
    for (const int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(drawn(kind, size, ink), QIcon::Normal);
        icon.addPixmap(drawn(kind, size, disabled_ink), QIcon::Disabled);
    }
    return icon;
}

// The proxy takes ownership of the Fusion style made here.
FlatIconStyle::FlatIconStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QIcon FlatIconStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option,
                                  const QWidget* widget) const {
    // A drawn icon ignores `option` and `widget`, so it looks the same wherever it is asked for.
    if (const std::optional<FlatIcon> kind = drawing_for(pixmap)) return flat_icon(*kind);
    return QProxyStyle::standardIcon(pixmap, option, widget);
}

}  // namespace clipwell::desktop
