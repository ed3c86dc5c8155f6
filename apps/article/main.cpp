/*
 * Hands the process arguments to article_main() and returns its exit code.
 */
#include "apps/article/command_line.h"

int main(int argc, char** argv) {
    return clipwell::article_main(argc, argv);
}
