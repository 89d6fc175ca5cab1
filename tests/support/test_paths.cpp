/*
 * Resolves paths from names fixed at build time and from a short list of system directories, and
 * reads files as raw bytes.
 */
#include "tests/support/test_paths.hpp"

#include <unistd.h>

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

std::string installedProgram(const char* name) {
    // PATH is not consulted; the first directory holding an executable entry wins, so /usr/bin/
    // beats /bin/.
    for (const char* directory : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const std::string path = std::string(directory) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

}  // namespace support
