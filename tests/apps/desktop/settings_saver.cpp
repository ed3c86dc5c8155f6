// Saves the model settings through the program's own save, over and over with a new key each time, until it
// is killed: settings_saver KEY_PREFIX. Prints "saved" once the first save is done. The settings kill test
// runs it.
#include <cstdio>
#include <string>

#include "apps/desktop/model_settings.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string prefix = argv[1];
    for (long long round = 0;; ++round) {
        clipwell::desktop::save_model_settings({.api_key = prefix + std::to_string(round)});
        if (round == 0) {
            std::puts("saved");
            std::fflush(stdout);
        }
    }
}
