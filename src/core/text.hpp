#pragma once
// Unicode text helpers over ICU. All text is UTF-8.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelis {

// Unicode full case folding (C and F mappings): "Straße" -> "strasse", "É" -> "é".
std::string fold(std::string_view text);
// fold(text) appended to out.
void fold_append(std::string& out, std::string_view text);
// Canonical composition (NFC).
std::string nfc(std::string_view text);
// fold of the text's canonical composition: how typed words and catalogued text are compared, so
// that a composed and a decomposed spelling of one text (as macOS writes names) match alike.
std::string fold_composed(std::string_view text);
// fold_composed(text) appended to out.
void fold_composed_append(std::string& out, std::string_view text);
// True for a Unicode white-space code point.
bool is_unicode_space(char32_t c);
// The text without leading and trailing Unicode white space.
std::string trim(std::string_view text);
// The parts of the text between runs of Unicode white space; empty parts are dropped.
std::vector<std::string> split_white_space(std::string_view text);
// A path as UTF-8 text whatever the system (Windows paths are wide).
std::string path_utf8(const std::filesystem::path& path);

}  // namespace ombrelis
