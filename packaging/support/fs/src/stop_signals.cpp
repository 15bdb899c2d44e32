#include "support/fs/stop_signals.hpp"

#include <signal.h>

#include "live_temporaries.hpp"

namespace vesk {
namespace {

// Removes what the command leaves, then ends the process by the signal itself: raised
// again with the default action, it is delivered as soon as the handler returns. With
// handlers on several threads at once, whichever returns first ends the process; each
// returns only once every temporary is gone, whoever removed it.
void stop(int signal) {
  remove_live_temporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

}  // namespace

void remove_temporaries_on_stop_signals() {
  struct sigaction action {};
  action.sa_handler = stop;
  // One stop at a time on a thread: a second signal waits until the first has ended it.
  ::sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) ::sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace vesk
