// Signals as the console sees them, handled only at its waits and polls.
#pragma once

#include "console/console.hpp"

namespace console {

// Takes the signals that arrived: a resize or a continue repaints the screen (and sets raw
// mode again), a terminate throws TerminationRequest. Returns true when Ctrl+Break (SIGINT)
// was among them.
bool reactToSignals(Console& c);

}  // namespace console
