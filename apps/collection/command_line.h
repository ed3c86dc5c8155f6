#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "clipwell/collection/run.h"

// The collection command line: download_collection URL [options].
namespace clipwell::collection {

inline constexpr const char* COLLECTION_PROGRAM_NAME = "download_collection";
inline constexpr const char* COLLECTION_PROGRAM_DESCRIPTION =
    "下载抖音或 Bilibili 合集中的视频和独立音频，并保存断点状态。";

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_INTERRUPTED = 130;

// The options of a command line, or the exit code to end with at once (0 after --help, 2 for a malformed
// command line, with the usage and the error on `err`).
struct ParsedCollectionCommandLine {
    std::optional<CollectionOptions> options;
    int exit_code = EXIT_OK;
    bool update_extractor = false;  // --update-extractor: update the extractor instead of a run
};
ParsedCollectionCommandLine parse_collection_command_line(int argc, const char* const* argv,
                                                          std::ostream& out = std::cout,
                                                          std::ostream& err = std::cerr);

// The whole program: parse, run with Ctrl+C recorded on the current entry, report → exit code. The program
// itself passes no callbacks; a front end that transcribes passes its own (Ctrl+C is noticed all the same).
int collection_main(int argc, const char* const* argv, const CollectionCallbacks& callbacks = {});

}  // namespace clipwell::collection
