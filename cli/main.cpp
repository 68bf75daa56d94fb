// tilvane-cli: the command-line front end over the core. Output formats are fixed so
// scripts can rely on them; errors go to standard error with exit 1 for a failed
// operation and 2 for a usage error.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "cli/commands.h"
#include "raster/tiff_file.h"

int main(int argc, char** argv)
{
    // libtiff's errors reach the user in the status of the operation that met them,
    // which names the user's file; printing them too would repeat them, naming files
    // the user never gave (a temporary output). A warning is printed once.
    SetTiffMessageHandler([](const TiffMessage& message) {
        static std::mutex printed;
        static std::set<std::string> warnings;
        const std::lock_guard<std::mutex> lock(printed);
        if (!message.isError && warnings.insert(message.text).second)
            std::fprintf(stderr, "tilvane-cli: warning: %s\n", message.text.c_str());
    });

    CLI::App app{"Tilvane command-line tool: geo-referenced images and image sets"};
    app.name("tilvane-cli");
    app.require_subcommand(1);
    CliContext context;
    AddImageCommands(app, context);
    AddImageSetCommands(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    return context.exitCode;
}
