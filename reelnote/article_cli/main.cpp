/*
 * Program entry point; article_main does the work and supplies the exit status.
 */
#include "reelnote/article_cli/command_line.h"

int main(int argc, char** argv) {
    return reelnote::article_main(argc, argv);
}
