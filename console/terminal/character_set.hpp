// The character set of the user's terminal, as the locale names it (LC_CTYPE), and the
// conversion of single characters into and out of it. Read once at start-up; the program
// itself keeps running in the C locale.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// The codeset of LC_CTYPE from the environment ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" for
// the C locale). A locale that is named but not installed counts by the codeset in its name
// ("de_DE.UTF-8"), or as the C locale when the name has none.
std::string readCharacterSet();

bool isUtf8(std::string_view characterSet);

// What one byte typed in the character set is.
struct TypedByte {
    char32_t codePoint = 0;  // 0: no character of its own
    bool lead = false;       // the first byte of a character of several bytes
};

// Converts between Unicode code points and one character set (iconv of the C library).
// A set the library does not know converts nothing, like plain ASCII.
class CharacterSetConverter {
public:
    explicit CharacterSetConverter(const std::string& characterSet);
    ~CharacterSetConverter();
    CharacterSetConverter(const CharacterSetConverter&) = delete;
    CharacterSetConverter& operator=(const CharacterSetConverter&) = delete;

    // The character as one byte of the set; 0 when the set lacks it or needs several bytes.
    std::uint8_t byteOf(char32_t codePoint);
    TypedByte characterOf(std::uint8_t byte);

private:
    iconv_t toSet_;    // code points to the set; (iconv_t)-1 when the set is unknown
    iconv_t fromSet_;  // the set to code points
};

}  // namespace console
