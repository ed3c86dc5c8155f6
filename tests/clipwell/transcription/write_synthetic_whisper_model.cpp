// Writes the synthetic Whisper model into a file, for checks that run the installed programs rather than
// the test executables (scripts/check-package.sh). With TOKEN, that token wins every decoder step, so speech
// always gives text (262 is " the").
//   write_synthetic_whisper_model TARGET [TOKEN]
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "synthetic_whisper_model.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: write_synthetic_whisper_model TARGET [TOKEN]\n";
        return 2;
    }
    try {
        const std::optional<int> token = argc == 3 ? std::optional(std::stoi(argv[2])) : std::nullopt;
        clipwell::testing::write_synthetic_whisper_model(argv[1], 1, token);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
