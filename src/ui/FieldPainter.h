#pragma once
// The field as the main window shows it: one drawing routine for the window,
// saved pictures and the runner's film frames.

#include <QFont>
#include <QImage>
#include <QString>

class CThing;
class DrawSurface;
class World;

// Lets the windows' classic fonts fall back on similar narrow faces where
// they are not installed, so that captions fit their designed sizes.
void InstallFontSubstitutes();

// The font the field's labels are written in (the main window's).
QFont FieldFont();

// Paints `world` over all of `image`: the things in list order, the swarm
// links, and the marker around `selected` when it is not null. `image_top`
// is the image's top edge within the window that holds it (1 in the main
// window). Drawing the sonar, while the world's draw_sonar is set, makes
// the random draws that the window's paint makes. `threads` share the
// painting (0: as many as PaintThreads gives); the picture is the same for
// any number.
void PaintField(QImage& image, World& world, const CThing* selected, const QFont& font,
                int image_top = 1, int threads = 0);

// PaintField's drawing on any canvas already cleared to the brush colour.
void PaintFieldOn(DrawSurface& canvas, World& world, const CThing* selected);

// A new picture of the field's size, painted as the main window paints it.
QImage FieldPicture(World& world, const CThing* selected = nullptr);

// Writes `picture` as a PNG file, atomically: a temporary file beside it,
// renamed over it once complete. False when it could not be written, and
// then `why`, when given, says why.
bool SavePng(const QImage& picture, const QString& file, QString* why = nullptr);
