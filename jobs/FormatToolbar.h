// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// What a compression job reads of the main window's toolbar when it is set
// up: whether the item of a format (zipToolbar, compressToolbar, gzipToolbar,
// bzipToolbar) is enabled. The selected format's item is the disabled one.
class FormatToolbar
{
public:
    virtual ~FormatToolbar() = default;
    virtual bool formatItemEnabled(const QString& toolbarItem) const = 0;
};
