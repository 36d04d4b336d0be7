// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QLabel>
#include <QUrl>

// Help tag of the web-site link, shared by the about and announcement windows.
extern const QString aboutBox_url_BalloonHelp;

// A text label that acts as a hyperlink to its own text. A press inside
// turns it red; while the button is held it is red inside and blue outside;
// a release turns it blue for good and, inside, opens the text as a web
// address and raises `followed` so the window that owns it can close.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    static const QColor restingColor;  // (24, 34, 205)
    static const QColor pressedColor;  // (255, 0, 0)
    static const QColor releasedColor; // (0, 0, 255)

    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // The colour the text is drawn in now.
    QColor textColor() const;

    // Strictly inside: the leftmost column and the top row count as outside.
    bool isInside(int x, int y) const;

    // The mouse events of the label, in its own coordinates. A press that is
    // not taken leaves the label unchanged and brings no drag or release.
    bool url_MouseDown(int x, int y);
    void url_MouseDrag(int x, int y);
    void url_MouseUp(int x, int y);

    // The address a text stands for: a bare host name is read as http.
    static QUrl webAddress(const QString& text);
    // The one way the program hands an address to the user's browser.
    static bool openWebAddress(const QString& text);

signals:
    // A click completed inside the label; its address has been opened.
    void followed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setTextColor(const QColor& color);

    bool m_pressTaken = false;
};
