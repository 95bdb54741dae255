/*
 * Paints the world into a picture and saves it as PNG, starting Qt and installing the font
 * substitutes once, before the first paint.
 */
#include "FieldFrame.h"

#include <QFile>

#include "FieldPainter.h"
#include "Offscreen.h"

bool WriteFieldFrame(World& world, const std::filesystem::path& file, std::string* why) {
  static const bool ready = [] {
    EnsureOffscreenApplication();
    // The window's labels, in the window's faces.
    InstallFontSubstitutes();
    return true;
  }();
  (void)ready;
  QString reason;
  if (SavePng(FieldPicture(world), QFile::decodeName(file.c_str()), &reason)) return true;
  if (why) *why = reason.toStdString();
  return false;
}
