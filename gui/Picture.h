// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Built-in pictures by name (Zip, compress, Bzip, Gzip, blankPicture,
// LowerBar1, UpperBar, ad1, TavrelPic), loaded once per ratio and kept for
// the run.
//
// A picture is drawn for the screen's pixels: at a device pixel ratio of 2
// it holds twice as many pixels each way and says so (devicePixelRatio), so
// a widget shows it at its logical size without scaling it again. Vector
// pictures are rendered at that resolution; a bitmap is scaled once,
// smoothly.
QPixmap Picture(const QString& name);
// The picture at an explicit device pixel ratio (1 when `ratio` is not above 0).
QPixmap Picture(const QString& name, qreal ratio);
// The picture as an icon that stays sharp at every size and ratio.
QIcon PictureIcon(const QString& name);
