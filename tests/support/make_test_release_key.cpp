// Makes the key that the test build pins in place of the extractor project's release key: public.asc,
// secret.asc and fingerprint in the folder named by the only argument. Run by the build of the tests.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "release_signing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_release_key DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    const auto key = clipwell::testing::make_signing_key("Clipwell test release key <test@invalid>");
    std::ofstream(directory / "public.asc", std::ios::binary) << key.public_key;
    std::ofstream(directory / "secret.asc", std::ios::binary) << key.secret_key;
    std::ofstream(directory / "fingerprint", std::ios::binary) << key.fingerprint;
    return 0;
}
