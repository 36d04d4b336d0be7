// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QPalette>

// Sets the application's palette for one test and puts the old one back.
class AppPalette
{
public:
    explicit AppPalette(const QPalette& p) : m_old(QApplication::palette())
    {
        QApplication::setPalette(p);
    }
    ~AppPalette() { QApplication::setPalette(m_old); }
    AppPalette(const AppPalette&) = delete;
    AppPalette& operator=(const AppPalette&) = delete;

private:
    QPalette m_old;
};
