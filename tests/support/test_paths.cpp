#include "tests/support/test_paths.hpp"

namespace support {

std::string binaryPath() { return FERNKOM_BINARY; }

std::string sourcePath(const std::string& relative) {
    return std::string(FERNKOM_SOURCE_DIR) + "/" + relative;
}

}  // namespace support
