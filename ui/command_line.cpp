/*
 * Walks the text once, cutting it into words at blanks and comparing each with the two accepted
 * spellings; the first other word ends the parse with an error.
 */
#include "ui/command_line.h"

#include <cctype>

namespace vesk {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values other than EOF, so each char is made unsigned
    // first.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::optional<StartOptions> ParseCommandLine(std::string_view commandLine, std::string& error) {
    StartOptions options;
    std::size_t at = 0;
    while (true) {
        while (at < commandLine.size() && (commandLine[at] == ' ' || commandLine[at] == '\t')) ++at;
        if (at == commandLine.size()) return options;
        // A quoted word runs to its closing quote, as the shell quotes one.
        std::string word;
        // Quotes toggle anywhere in a word and are dropped: /con"verge" reads as /converge, and an
        // unclosed quote takes in the rest of the text, blanks included.
        bool quoted = false;
        for (; at < commandLine.size() && (quoted || (commandLine[at] != ' ' && commandLine[at] != '\t')); ++at) {
            if (commandLine[at] == '"') quoted = !quoted;
            else word += commandLine[at];
        }
        if (SameIgnoringCase(word, "/converge") || SameIgnoringCase(word, "-converge")) {
            options.converge = true;
        } else {
            error = "unknown option \"" + word + "\": the one option is /converge";
            return std::nullopt;
        }
    }
}

}  // namespace vesk
