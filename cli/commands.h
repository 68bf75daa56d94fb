// The subcommands of tilvane-cli. Each group registers its subcommands on the app;
// a callback that fails sets the context's exit code (1 for a failed operation).
// The commands hold no logic of their own: they call the core and print.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

struct CliContext {
    int exitCode = 0;
};

/// info, convert, latlon, georef.
void AddImageCommands(CLI::App& app, CliContext& context);
/// tile, grid, set show|import|remove.
void AddImageSetCommands(CLI::App& app, CliContext& context);

/// Comma-separated decimal numbers, each whole ("1.5", "-2e3"); false on anything else.
bool ParseNumberList(const std::string& text, std::vector<double>& values);

/// A JSON string literal of `text`: quotes, backslashes and control characters escaped,
/// each byte that is not part of valid UTF-8 as U+FFFD (for the --json reports).
std::string JsonString(const std::string& text);
