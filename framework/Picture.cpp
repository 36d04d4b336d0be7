// SPDX-License-Identifier: MIT
#include "framework/Picture.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

QPixmap Picture(const QString& name)
{
    static QHash<QString, QPixmap> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    Q_INIT_RESOURCE(pictures);
    QPixmap pixmap;
    const QString svg = QStringLiteral(":/pictures/%1.svg").arg(name);
    const QString png = QStringLiteral(":/pictures/%1.png").arg(name);
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        const QSize size = renderer.defaultSize();
        pixmap = QPixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
    } else {
        pixmap.load(png);
    }
    cache.insert(name, pixmap);
    return pixmap;
}
