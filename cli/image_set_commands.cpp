// Image-set subcommands (placeholder until the image-set core lands).
#include "cli/commands.h"

void AddImageSetCommands(CLI::App&, CliContext&) {}
