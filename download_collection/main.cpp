/*
 * Passes the command line to collection_main, whose result becomes the exit status.
 */
#include "download_collection/command_line.h"

int main(int argc, char** argv) {
    return download_collection::collection_main(argc, argv);
}
