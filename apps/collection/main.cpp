/*
 * Runs collection_main() without callbacks and returns its exit code.
 */
#include "apps/collection/command_line.h"

int main(int argc, char** argv) {
    return clipwell::collection::collection_main(argc, argv);
}
