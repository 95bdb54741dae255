#include "SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>

namespace {

int pipe_ends[2] = {-1, -1};
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!received.compare_exchange_strong(none, signal)) {
    // The user is done waiting: nothing more is closed or written.
    ::_exit(128 + signal);
  }
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // The pipe never blocks; a full one has a byte to wake the loop already.
  [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool SignalWatcher::Install() {
  if (pipe_ends[0] >= 0) return true;
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Slow calls go on after the handler: the loop hears the request itself.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return true;
}

int SignalWatcher::Received() { return received.load(); }

const std::atomic<int>& SignalWatcher::Flag() { return received; }

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
  if (pipe_ends[0] < 0) return;
  notifier_ = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::Readable);
}

SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::Readable() {
  unsigned char bytes[16];
  while (::read(pipe_ends[0], bytes, sizeof bytes) > 0) {
  }
  const int signal = received.load();
  if (signal == 0 || told_) return;
  told_ = true;
  emit StopRequested(signal);
}

void CloseForStop(QWidget* window) {
  // Rejecting ends each dialog's own loop once control comes back to it. A
  // native file dialog keeps its QDialog hidden, but modal while it runs.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w);
        dialog && (dialog->isVisible() || dialog->testAttribute(Qt::WA_ShowModal)))
      dialog->reject();
  QMetaObject::invokeMethod(
      window, [w = QPointer<QWidget>(window)] { if (w) w->close(); }, Qt::QueuedConnection);
}
