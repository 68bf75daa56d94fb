// The application icon and the picture of the start-up prompt, drawn with QPainter
// so that no image files have to be shipped beside the program.
#pragma once

#include <QIcon>
#include <QPixmap>

/// The application icon: four map tiles on a green ground.
QIcon ApplicationIcon();
/// The picture of the "Open Image Database" prompt: tiles of an image set and the
/// database file that lists them.
QPixmap OpenDatabasePicture();
