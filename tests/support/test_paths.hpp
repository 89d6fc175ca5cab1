// Where the tests find the program, the checked-in test data and the system's tools, and the
// reading of a file the program wrote.
#pragma once

#include <string>

namespace support {

std::string binaryPath();                             // build/fernkom of this build
std::string sourcePath(const std::string& relative);  // a file of the repository
std::string readFile(const std::string& path);        // the whole file; empty when unreadable
std::string installedProgram(const char* name);       // its path in the system's bin, or empty

}  // namespace support
