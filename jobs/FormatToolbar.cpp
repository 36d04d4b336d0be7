// SPDX-License-Identifier: MIT
#include "jobs/FormatToolbar.h"

Format FormatToolbar::selectedFormat() const
{
    // Exactly one item is chosen, so the order they are asked in is of no
    // account.
    for (const Format& f : Formats::all()) {
        if (formatItemChosen(f.toolbarItem))
            return f;
    }
    return {};
}
