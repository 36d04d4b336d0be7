// SPDX-License-Identifier: MIT
#include "gui/LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

// Shows a text as an underlined link whose colour follows the mouse, and opens that text as a web
// address. The Qt event handlers pass plain coordinates to the url_ methods, which set the colour
// and act on a release inside the label. m_pressTaken ties a left press to the moves and release
// after it.
const QString aboutBox_url_BalloonHelp =
    QStringLiteral("Opens the Tavrel web site in your browser.");

const QColor LinkLabel::restingColor(24, 34, 205);
const QColor LinkLabel::pressedColor(255, 0, 0);
const QColor LinkLabel::releasedColor(0, 0, 255);

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setObjectName(QStringLiteral("url"));
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setTextColor(restingColor);
}

QColor LinkLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void LinkLabel::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

bool LinkLabel::isInside(int x, int y) const
{
    // Strict on both sides: in a label 100 wide, x counts from 1 to 99, so the edge pixel at 0 is
    // outside.
    return 0 < x && x < width() && 0 < y && y < height();
}

bool LinkLabel::url_MouseDown(int x, int y)
{
    if (!isInside(x, y))
        return false;
    setTextColor(pressedColor);
    return true;
}

void LinkLabel::url_MouseDrag(int x, int y)
{
    setTextColor(isInside(x, y) ? pressedColor : releasedColor);
}

void LinkLabel::url_MouseUp(int x, int y)
{
    // Set before the test, so a release outside also ends the pressed colour.
    setTextColor(releasedColor);
    if (!isInside(x, y))
        return;
    // The label has no target of its own: what it shows is what opens.
    openWebAddress(text());
    // Emitted even when the address could not be opened, as the result above is dropped.
    emit followed();
}

QUrl LinkLabel::webAddress(const QString& text)
{
    const QString address = text.trimmed();
    if (address.contains(QLatin1String("://")))
        return QUrl(address);
    return QUrl(QStringLiteral("http://") + address);
}

bool LinkLabel::openWebAddress(const QString& text)
{
    return QDesktopServices::openUrl(webAddress(text));
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Another button stops at the first test, so the colour stays as it is.
    m_pressTaken = event->button() == Qt::LeftButton && url_MouseDown(p.x(), p.y());
    if (m_pressTaken)
        event->accept();
    else
        event->ignore();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressTaken) {
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    url_MouseDrag(p.x(), p.y());
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Another button let go during a left press leaves m_pressTaken set, and the drag goes on.
    if (!m_pressTaken || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressTaken = false;
    const QPoint p = event->position().toPoint();
    url_MouseUp(p.x(), p.y());
}
