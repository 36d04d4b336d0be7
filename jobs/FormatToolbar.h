// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Format.h"

#include <QString>

// The main window's toolbar as the jobs see it: whether the toolbar item of
// a format (Format::toolbarItem) is the chosen one. Exactly one is.
class FormatToolbar
{
public:
    virtual ~FormatToolbar() = default;
    virtual bool formatItemChosen(const QString& toolbarItem) const = 0;

    // The format selected now, as a value a compression job keeps; one
    // without a name when no item is chosen.
    virtual Format selectedFormat() const;
};
