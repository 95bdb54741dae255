/*
 * Keeps the user's last folder for each file kind, the recent files and the window's geometry
 * between runs. Every call opens the store anew, so nothing is cached here. A change to the recent
 * list reads it whole, edits it in memory and writes it back.
 */
#include "Settings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// An INI file in the user's configuration folder (QSettings::setPath moves
// it; the tests point it at a folder of their own).
QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("swarmfield"),
                   QStringLiteral("swarmfield"));
}

// These words are stored in the file, so changing one orphans the folders and recent entries saved
// under it.
QString KindKey(FileKind kind) {
  switch (kind) {
    case FileKind::Scenario: return QStringLiteral("scenario");
    case FileKind::World: return QStringLiteral("world");
    case FileKind::Picture: return QStringLiteral("picture");
    case FileKind::Chart: return QStringLiteral("chart");
  }
  return QStringLiteral("other");
}

void WriteRecent(const std::vector<RecentFile>& files) {
  QSettings s = Store();
  // The size is written even for an empty list. When the list shrinks, older entries may stay in
  // the file, but reading stops at the size.
  s.beginWriteArray(QStringLiteral("recent"), static_cast<int>(files.size()));
  for (int i = 0; i < static_cast<int>(files.size()); ++i) {
    s.setArrayIndex(i);
    const RecentFile& f = files[static_cast<std::size_t>(i)];
    s.setValue(QStringLiteral("kind"), KindKey(f.kind));
    s.setValue(QStringLiteral("path"), f.path);
  }
  s.endArray();
}

}  // namespace

QString Settings::LastFolder(FileKind kind) {
  return Store().value(QStringLiteral("folders/") + KindKey(kind)).toString();
}

void Settings::RememberFolder(FileKind kind, const QString& file) {
  Store().setValue(QStringLiteral("folders/") + KindKey(kind), QFileInfo(file).absolutePath());
}

std::vector<RecentFile> Settings::RecentFiles() {
  QSettings s = Store();
  std::vector<RecentFile> files;
  const int n = s.beginReadArray(QStringLiteral("recent"));
  // The limit counts entries kept, not entries read, so skipped ones take no place.
  for (int i = 0; i < n && static_cast<int>(files.size()) < kRecentCount; ++i) {
    s.setArrayIndex(i);
    const QString kind = s.value(QStringLiteral("kind")).toString();
    const QString path = s.value(QStringLiteral("path")).toString();
    // Only what the menu can reopen; a hand-edited entry is skipped.
    if (path.isEmpty() || (kind != KindKey(FileKind::Scenario) && kind != KindKey(FileKind::World)))
      continue;
    files.push_back({kind == KindKey(FileKind::World) ? FileKind::World : FileKind::Scenario, path});
  }
  s.endArray();
  return files;
}

void Settings::AddRecentFile(const RecentFile& file) {
  std::vector<RecentFile> files = RecentFiles();
  // Dropping the same path first moves a reopened file to the front: adding C to A, B, C gives C,
  // A, B.
  std::erase_if(files, [&](const RecentFile& f) { return f.path == file.path; });
  files.insert(files.begin(), file);
  if (static_cast<int>(files.size()) > kRecentCount) files.resize(kRecentCount);
  WriteRecent(files);
}

void Settings::ForgetRecentFile(const QString& path) {
  std::vector<RecentFile> files = RecentFiles();
  std::erase_if(files, [&](const RecentFile& f) { return f.path == path; });
  WriteRecent(files);
}

// Empty when no geometry has been stored yet.
QByteArray Settings::WindowGeometry() {
  return Store().value(QStringLiteral("window/geometry")).toByteArray();
}

void Settings::SetWindowGeometry(const QByteArray& geometry) {
  Store().setValue(QStringLiteral("window/geometry"), geometry);
}
