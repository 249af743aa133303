// veskakit: the toolkit.
#include "tools/commands/commands.h"

int main(int argc, char** argv) {
    return tools::run_veskakit(argc, argv);
}
