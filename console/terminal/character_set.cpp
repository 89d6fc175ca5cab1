#include "console/terminal/character_set.hpp"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>

namespace console {
namespace {

constexpr const char* C_LOCALE_SET = "ANSI_X3.4-1968";
constexpr const char* UNICODE_FORM = "UTF-32LE";

const iconv_t NO_CONVERSION = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// The locale name that decides LC_CTYPE, by the usual precedence.
std::string localeName() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// "de_DE.UTF-8@euro" names the set UTF-8; a name without a dot names none.
std::string setOfName(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

// Converts in to out with a fresh state and ends in the initial shift state; false when the
// input is not converted whole. incomplete: the input ended inside a character.
bool convert(iconv_t cd, const char* in, std::size_t inLength, char* out, std::size_t& outLength,
             bool& incomplete) {
    incomplete = false;
    if (cd == NO_CONVERSION) return false;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* input = const_cast<char*>(in);
    std::size_t inLeft = inLength;
    char* output = out;
    std::size_t outLeft = outLength;
    if (::iconv(cd, &input, &inLeft, &output, &outLeft) == static_cast<std::size_t>(-1)) {
        incomplete = errno == EINVAL;
        return false;
    }
    if (::iconv(cd, nullptr, nullptr, &output, &outLeft) == static_cast<std::size_t>(-1))
        return false;
    outLength = static_cast<std::size_t>(output - out);
    return true;
}

}  // namespace

std::string readCharacterSet() {
    std::string set;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        set = ::nl_langinfo(CODESET);
    } else {
        set = setOfName(localeName());
    }
    // Only the terminal's bytes depend on the locale; the program's own text handling stays
    // that of the C locale.
    std::setlocale(LC_CTYPE, "C");
    return set.empty() ? C_LOCALE_SET : set;
}

bool isUtf8(std::string_view characterSet) {
    std::string letters;
    for (const char ch : characterSet)
        if (ch != '-' && ch != '_')
            letters += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return letters == "UTF8";
}

CharacterSetConverter::CharacterSetConverter(const std::string& characterSet)
    : toSet_(::iconv_open(characterSet.c_str(), UNICODE_FORM)),
      fromSet_(::iconv_open(UNICODE_FORM, characterSet.c_str())) {}

CharacterSetConverter::~CharacterSetConverter() {
    if (toSet_ != NO_CONVERSION) ::iconv_close(toSet_);
    if (fromSet_ != NO_CONVERSION) ::iconv_close(fromSet_);
}

std::uint8_t CharacterSetConverter::byteOf(char32_t codePoint) {
    const char in[4] = {
        static_cast<char>(codePoint & 0xFF), static_cast<char>((codePoint >> 8) & 0xFF),
        static_cast<char>((codePoint >> 16) & 0xFF), static_cast<char>((codePoint >> 24) & 0xFF)};
    char out[16];
    std::size_t length = sizeof out;
    bool incomplete = false;
    if (!convert(toSet_, in, sizeof in, out, length, incomplete) || length != 1) return 0;
    return static_cast<std::uint8_t>(out[0]);
}

TypedByte CharacterSetConverter::characterOf(std::uint8_t byte) {
    const char in = static_cast<char>(byte);
    char out[16];
    std::size_t length = sizeof out;
    bool incomplete = false;
    if (!convert(fromSet_, &in, 1, out, length, incomplete)) return {0, incomplete};
    if (length != 4) return {};
    const auto b = [&out](int i) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(out[i]));
    };
    return {b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24, false};
}

}  // namespace console
