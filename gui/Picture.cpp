// SPDX-License-Identifier: MIT
#include "gui/Picture.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <QtMath>

// Outside any namespace: the macro declares the resource's loader.
static void loadPictures()
{
    Q_INIT_RESOURCE(pictures);
}

namespace {
QString resource(const QString& name, const char* extension)
{
    loadPictures();
    return QStringLiteral(":/pictures/%1.%2").arg(name, QLatin1String(extension));
}

QPixmap load(const QString& name, qreal ratio)
{
    const QString svg = resource(name, "svg");
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        const QSize size = renderer.defaultSize();
        if (size.isEmpty())
            return {};
        QPixmap pixmap(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        return pixmap;
    }
    QPixmap pixmap(resource(name, "png"));
    if (pixmap.isNull() || qFuzzyCompare(ratio, 1.0))
        return pixmap;
    // A bitmap has only its own pixels: scaled once, smoothly, to the
    // screen's, rather than twice by whatever draws it.
    QPixmap scaled =
        pixmap.scaled(pixmap.size() * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}
} // namespace

QPixmap Picture(const QString& name)
{
    // The highest ratio of the screens: a window moved to a sharper screen
    // does not show a blurred picture, and one on a lower screen only loses
    // detail it could not show anyway.
    return Picture(name, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

QPixmap Picture(const QString& name, qreal ratio)
{
    if (!(ratio > 0))
        ratio = 1.0;
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('@') + QString::number(ratio);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const QPixmap pixmap = load(name, ratio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon PictureIcon(const QString& name)
{
    const QString svg = resource(name, "svg");
    if (QFile::exists(svg)) {
        QIcon icon(svg);
        if (!icon.availableSizes().isEmpty() || !icon.pixmap(QSize(16, 16)).isNull())
            return icon;
    }
    QIcon icon;
    icon.addPixmap(Picture(name, 1.0));
    icon.addPixmap(Picture(name, 2.0));
    return icon;
}
