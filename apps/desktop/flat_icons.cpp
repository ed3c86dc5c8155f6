#include "apps/desktop/flat_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <optional>

namespace clipwell::desktop {

namespace {

// Each drawing is made on a 16 × 16 grid and scaled to the pixmap's size.
void draw(QPainter& painter, FlatIcon kind) {
    switch (kind) {
        case FlatIcon::start: {
            QPainterPath play;
            play.moveTo(5, 3);
            play.lineTo(13, 8);
            play.lineTo(5, 13);
            play.closeSubpath();
            painter.drawPath(play);
            return;
        }
        case FlatIcon::cancel:
            painter.drawLine(QPointF(4, 4), QPointF(12, 12));
            painter.drawLine(QPointF(12, 4), QPointF(4, 12));
            return;
        case FlatIcon::folder: {
            QPainterPath folder;
            folder.moveTo(2, 4);
            folder.lineTo(6, 4);
            folder.lineTo(7.5, 5.5);
            folder.lineTo(14, 5.5);
            folder.lineTo(14, 13);
            folder.lineTo(2, 13);
            folder.closeSubpath();
            painter.drawPath(folder);
            return;
        }
        case FlatIcon::file: {
            QPainterPath page;
            page.moveTo(4, 2);
            page.lineTo(9.5, 2);
            page.lineTo(12.5, 5);
            page.lineTo(12.5, 14);
            page.lineTo(4, 14);
            page.closeSubpath();
            painter.drawPath(page);
            painter.drawLine(QPointF(6, 8), QPointF(10.5, 8));
            painter.drawLine(QPointF(6, 10.5), QPointF(10.5, 10.5));
            return;
        }
        case FlatIcon::reload:
            painter.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
            painter.drawLine(QPointF(10.5, 2.5), QPointF(10.8, 4.7));
            painter.drawLine(QPointF(10.8, 4.7), QPointF(8.6, 5.2));
            return;
        case FlatIcon::save:
            painter.drawLine(QPointF(8, 2.5), QPointF(8, 10));
            painter.drawLine(QPointF(4.8, 7), QPointF(8, 10));
            painter.drawLine(QPointF(11.2, 7), QPointF(8, 10));
            painter.drawLine(QPointF(3, 13.5), QPointF(13, 13.5));
            return;
        case FlatIcon::warning: {
            QPainterPath triangle;
            triangle.moveTo(8, 2);
            triangle.lineTo(14.5, 13.5);
            triangle.lineTo(1.5, 13.5);
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.drawLine(QPointF(8, 6.5), QPointF(8, 9.5));
            painter.drawPoint(QPointF(8, 11.6));
            return;
        }
        case FlatIcon::question:
        case FlatIcon::information:
        case FlatIcon::critical:
            painter.drawEllipse(QRectF(2, 2, 12, 12));
            if (kind == FlatIcon::question) {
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
            return;
    }
}

QPixmap drawn(FlatIcon kind, int size, const QColor& ink) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kind == FlatIcon::start ? QBrush(ink) : QBrush(Qt::NoBrush));
    draw(painter, kind);
    return pixmap;
}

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
    for (const int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(drawn(kind, size, ink), QIcon::Normal);
        icon.addPixmap(drawn(kind, size, disabled_ink), QIcon::Disabled);
    }
    return icon;
}

FlatIconStyle::FlatIconStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

QIcon FlatIconStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option,
                                  const QWidget* widget) const {
    if (const std::optional<FlatIcon> kind = drawing_for(pixmap)) return flat_icon(*kind);
    return QProxyStyle::standardIcon(pixmap, option, widget);
}

}  // namespace clipwell::desktop
