#pragma once
// Ctrl+C and termination requests for the desktop program, heard by the
// event loop whatever holds it. The handler only writes the signal's number
// into a pipe and sets a flag; the pipe is watched by a QSocketNotifier, so
// the request is heard in any event loop that runs (the main one, a file
// dialog's, a message box's), and at once when the first loop starts after
// a long start-up; the flag lets a step that runs long be cut short. A
// second request ends the process at once, with 128 + the signal.

#include <QObject>
#include <atomic>

class QSocketNotifier;
class QWidget;

class SignalWatcher : public QObject {
  Q_OBJECT
 public:
  // Makes the pipe and installs the handlers for SIGINT and SIGTERM, before
  // any Qt object: a request that comes then is kept for the loop. Once per
  // process; false (with errno) when the pipe cannot be made.
  static bool Install();
  // The first signal received, or 0; safe from any thread.
  static int Received();
  // Set by the first request, for the world's stop.
  static const std::atomic<int>& Flag();

  // Watches the pipe; needs the application object. StopRequested comes
  // once, for the first request, also for one that came before.
  explicit SignalWatcher(QObject* parent = nullptr);
  ~SignalWatcher() override;

 signals:
  void StopRequested(int signal);

 private:
  void Readable();

  QSocketNotifier* notifier_ = nullptr;
  bool told_ = false;
};

// Ends the program as the window's close does, from within whatever loop
// runs: every open dialog is rejected (so the code that opened it goes on
// and returns), then the window is closed from the main loop.
void CloseForStop(QWidget* window);
