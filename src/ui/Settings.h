#pragma once
// What the desktop program remembers between sessions: the window's place
// and size, the folder each kind of file was last opened from or saved to,
// and the files opened or saved lately. None of it touches a world; an
// unreadable or missing settings file only means nothing is remembered.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The kinds of file the windows open and save, each with its own folder.
enum class FileKind { Scenario, World, Picture, Chart };

struct RecentFile {
  FileKind kind = FileKind::Scenario;  // Scenario or World: what reopens it
  QString path;
  bool operator==(const RecentFile&) const = default;
};

class Settings {
 public:
  // How many recent files the File menu lists.
  static constexpr int kRecentCount = 8;

  // The folder `kind` was last used in, or empty.
  static QString LastFolder(FileKind kind);
  // Remembers the folder of `file` for its kind.
  static void RememberFolder(FileKind kind, const QString& file);

  // Newest first, at most kRecentCount.
  static std::vector<RecentFile> RecentFiles();
  // Puts `file` first, dropping an older entry for the same path.
  static void AddRecentFile(const RecentFile& file);
  static void ForgetRecentFile(const QString& path);

  static QByteArray WindowGeometry();
  static void SetWindowGeometry(const QByteArray& geometry);
};
