// Where the tests find the program and the checked-in test data, and the reading of a file the
// program wrote.
#pragma once

#include <string>

namespace support {

std::string binaryPath();                             // build/fernkom of this build
std::string sourcePath(const std::string& relative);  // a file of the repository
std::string readFile(const std::string& path);        // the whole file; empty when unreadable

}  // namespace support
