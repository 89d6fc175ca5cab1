// Where the tests find the program and the checked-in test data.
#pragma once

#include <string>

namespace support {

std::string binaryPath();                             // build/fernkom of this build
std::string sourcePath(const std::string& relative);  // a file of the repository

}  // namespace support
