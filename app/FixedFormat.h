// SPDX-License-Identifier: MIT
#pragma once

#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"

// A format asked for on the command line, as a compression job reads the
// toolbar: it counts for those items alone, whatever the main window's
// toolbar selects, and also where there is no main window (a batch). It may
// be one that no toolbar offers (Formats::commandLineOnly()).
class FixedFormat final : public FormatToolbar
{
public:
    explicit FixedFormat(Format format) : m_format(std::move(format)) {}
    bool formatItemChosen(const QString& toolbarItem) const override
    {
        return !m_format.toolbarItem.isEmpty() &&
               toolbarItem.compare(m_format.toolbarItem, Qt::CaseInsensitive) == 0;
    }
    Format selectedFormat() const override { return m_format; }

private:
    Format m_format;
};
