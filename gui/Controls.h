// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

// The windows are laid out in pixels, as on a 72 dpi screen where a point is
// a pixel: font sizes are taken as pixels so the texts keep fitting their boxes.
inline QFont systemFont(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Names a control and puts it at its place in its window.
template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height,
               const QFont& font)
{
    place(control, name, left, top, width, height);
    control->setFont(font);
    return control;
}

// Tells a key pressed and released in one place from a key that started
// elsewhere: its release counts only after a press seen here, and a key
// held down before (whose repeats arrive here) never starts a press.
class WholeKeyPresses
{
public:
    // Whether a press is to be passed on: a repeat of a key not pressed
    // here is not.
    bool press(const QKeyEvent& key)
    {
        if (key.isAutoRepeat() && !m_down.contains(key.key()))
            return false;
        if (!m_down.contains(key.key()))
            m_down.append(key.key());
        return true;
    }
    // Whether a release is to be passed on: the repeats of a held key are,
    // the release of a key not pressed here is not.
    bool release(const QKeyEvent& key)
    {
        if (key.isAutoRepeat())
            return true;
        return m_down.removeAll(key.key()) > 0;
    }
    // Whether `key` is the release that ends a whole press made here.
    bool completes(const QKeyEvent& key) { return !key.isAutoRepeat() && release(key); }
    // The keyboard went elsewhere: what was down is no longer known.
    void forget() { m_down.clear(); }

private:
    QList<int> m_down;
};
