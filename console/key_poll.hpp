// Key polling and the waiting key read, both on the one keyboard buffer.
#pragma once

#include "console/console.hpp"
#include "console/text.hpp"

namespace console {

struct KeyEvent {
    enum class Kind { Key, Break, Ended };
    Kind kind = Kind::Key;
    Text key;
};

void readAvailable(Console& c);
Text pollKey(Console& c);
KeyEvent readKey(Console& c);
bool keyWaiting(Console& c);
void discardTypeAhead(Console& c);
void waitForActivity(Console& c, int descriptor);

}  // namespace console
