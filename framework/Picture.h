// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QString>

// Built-in pictures by name (Zip, compress, Bzip, Gzip, blankPicture,
// LowerBar1, UpperBar, ad1, TavrelPic), loaded once and kept for the run.
QPixmap Picture(const QString& name);
