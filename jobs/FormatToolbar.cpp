// SPDX-License-Identifier: MIT
#include "jobs/FormatToolbar.h"

Format FormatToolbar::selectedFormat() const
{
    Format selected;
    for (const char* name : {"zip", "compress", "gzip", "bzip"}) {
        const Format* f = Formats::byName(QLatin1String(name));
        if (formatItemChosen(f->toolbarItem))
            selected = *f;
    }
    return selected;
}
