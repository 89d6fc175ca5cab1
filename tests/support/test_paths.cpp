#include "tests/support/test_paths.hpp"

#include <fstream>
#include <iterator>

namespace support {

std::string binaryPath() { return FERNKOM_BINARY; }

std::string sourcePath(const std::string& relative) {
    return std::string(FERNKOM_SOURCE_DIR) + "/" + relative;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace support
