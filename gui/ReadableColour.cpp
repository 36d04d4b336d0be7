// SPDX-License-Identifier: MIT
#include "gui/ReadableColour.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace {
constexpr double kReadable = 3.0;

double channel(double c)
{
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    const QColor c = colour.toRgb();
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Watches one widget's palette. The colour the widget asked for is kept
// apart from the one shown, so a change the widget makes itself is told
// from the substitute put in here.
class Keeper : public QObject
{
public:
    Keeper(QWidget* widget, QPalette::ColorRole follow)
        : QObject(widget), m_widget(widget), m_follow(follow)
    {
        widget->installEventFilter(this);
    }

    // The widget is to show `colour`, or what stands in for it.
    void want(const QColor& colour)
    {
        m_intended = colour;
        m_shown = m_widget->palette().color(QPalette::WindowText);
        apply();
    }

    void apply()
    {
        const QColor current = m_widget->palette().color(QPalette::WindowText);
        if (!m_shown.isValid() || current != m_shown)
            m_intended = current;
        // The colours the widget would have without its own text colour:
        // its parent's, or the application's for a window.
        QWidget* parent = m_widget->isWindow() ? nullptr : m_widget->parentWidget();
        QPalette around = parent ? parent->palette() : QApplication::palette(m_widget);
        around.setBrush(QPalette::Window, m_widget->palette().brush(QPalette::Window));
        m_shown = ReadableColour::choose(m_intended, around, m_follow);
        if (m_shown != current) {
            QPalette palette = m_widget->palette();
            palette.setColor(QPalette::WindowText, m_shown);
            m_widget->setPalette(palette); // comes back here, and finds nothing to change
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    QWidget* m_widget;
    QPalette::ColorRole m_follow;
    QColor m_intended;
    QColor m_shown;
};

Keeper* keeperOf(QWidget* widget, QPalette::ColorRole follow)
{
    for (QObject* child : widget->children()) {
        if (auto* keeper = dynamic_cast<Keeper*>(child))
            return keeper;
    }
    return new Keeper(widget, follow);
}
} // namespace

double ReadableColour::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour::choose(const QColor& fixed, const QPalette& palette,
                              QPalette::ColorRole follow)
{
    const QBrush background = palette.brush(QPalette::Window);
    // A picture or gradient backdrop is no palette colour: the fixed
    // colours were chosen for it.
    if (background.style() != Qt::SolidPattern)
        return fixed;
    const QColor window = background.color();
    if (window.lightness() >= 128 || contrast(fixed, window) >= kReadable)
        return fixed;
    const QColor followed = palette.color(follow);
    if (contrast(followed, window) >= kReadable)
        return followed;
    return palette.color(QPalette::WindowText);
}

void ReadableColour::setTextColour(QWidget* widget, const QColor& fixed)
{
    keeperOf(widget, QPalette::WindowText)->want(fixed);
}

void ReadableColour::keepReadable(QWidget* widget, QPalette::ColorRole follow)
{
    keeperOf(widget, follow)->apply();
}
