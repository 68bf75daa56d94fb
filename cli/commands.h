// The subcommands of tilvane-cli. Each group registers its subcommands on the app;
// a callback that fails sets the context's exit code (1 for a failed operation).
// The commands hold no logic of their own: they call the core and print.
#pragma once

#include <CLI/CLI.hpp>

struct CliContext {
    int exitCode = 0;
};

/// info, convert, latlon, georef.
void AddImageCommands(CLI::App& app, CliContext& context);
/// tile, grid, set show|import|remove.
void AddImageSetCommands(CLI::App& app, CliContext& context);
