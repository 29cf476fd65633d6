// tarnwick: compiles a JSON program description for the V600 into per-tile code and exchange
// rows, and inspects what the library makes of it (phase schedules, program listings, routes).
//
// This file owns the process: the command line and the signals. SIGINT and SIGTERM set a flag
// that the commands poll between stages, so that a run stops cleanly and leaves nothing behind;
// a second signal ends the process at once (a later run removes what it left).

#include "commands.hpp"

#include "tarnwick/version.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>

namespace {

using namespace tarnwick::cli;

// Zero until the first SIGINT or SIGTERM arrives, then that signal's number. It is volatile
// std::sig_atomic_t because it is written from the handler and read through Session::interrupted
// while a command runs.
volatile std::sig_atomic_t interrupt_signal = 0;

// The first signal only records its number and writes a notice; the running command sees the flag
// at its next poll and stops itself. A second signal of either kind calls _exit(128 + signal),
// which skips destructors and atexit handlers; a second SIGINT (2), for example, ends the process
// with status 130.
extern "C" void on_interrupt(int signal) {
    if (interrupt_signal != 0) {
        ::_exit(128 + signal);
    }
    interrupt_signal = signal;
    // The message is written with write, because stream output cannot be used inside a signal
    // handler; sizeof message - 1 leaves out the terminating null.
    static constexpr char message[] = "\ntarnwick: stopping; interrupt again to quit at once\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

// SA_RESTART makes blocking system calls that the signal interrupts resume instead of failing with
// EINTR, so commands learn of the stop only by polling the flag. The empty mask blocks no other
// signals while the handler runs.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The names here must match the subcommands registered in run: a first word outside this list
// never reaches CLI11. The order also settles ties between equally near suggestions, since the
// earliest entry wins.
constexpr std::array<std::string_view, 9> COMMANDS{"compile", "schedule", "verify", "disasm", "route",
                                                   "memory", "host-tile", "schema", "help"};

// Levenshtein distance kept in a single row: before step i, row[j] is the distance between the
// first i-1 characters of a and the first j of b, and diagonal carries the old row[j-1]. For
// "compil" against "compile" the result is 1. The work is |a|·|b| steps with |b|+1 entries of
// memory.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deleting from a (the old row[j] + 1), inserting into a (the
            // new row[j-1] + 1), and substituting or matching (diagonal plus 0 or 1).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An unknown first word: one line naming the nearest command.
int unknown_command(std::string_view word) {
    // The strict less-than keeps the earlier command when two are equally near.
    std::string_view nearest = COMMANDS.front();
    for (const std::string_view command : COMMANDS) {
        if (edit_distance(word, command) < edit_distance(word, nearest)) {
            nearest = command;
        }
    }
    std::cerr << "error: unknown command \"" << word << "\"";
    // A suggestion is made when the distance is at most the larger of 2 and a third of the
    // command's length, or when the word is a prefix of it. "sched" is 3 edits from "schedule",
    // over max(2, 8/3 = 2), but it is a prefix, so "schedule" is offered. An empty word is nearest
    // to "help" (4 edits), and "help" starts with the empty word, so it is offered.
    if (edit_distance(word, nearest) <= std::max<std::size_t>(2, nearest.size() / 3) ||
        nearest.starts_with(word)) {
        std::cerr << "; did you mean \"" << nearest << "\"?";
    }
    std::cerr << " (tarnwick --help lists the commands)\n";
    return EXIT_BAD_INPUT;
}

// CLI11 prints this text after the generated help.
constexpr const char* FOOTER = R"(
Examples:
  tarnwick compile examples/halo_grid.json --out out/halo
  tarnwick schedule examples/ring.json --phase ring --listing --tiles 0-3 --svg ring.svg
  tarnwick verify examples/paired_broadcast.json --json
  tarnwick memory examples/host_io.json --tile 100
  tarnwick disasm --file out/halo/tiles/tile-0000.rows.bin
  tarnwick disasm --file out/halo/tiles/tile-0001.code --base 0x44000
  tarnwick route 0 1286
  tarnwick host-tile 100

Exit status:
  0  success
  1  internal failure, including a phase that fails its independent check
  2  a mistake in the input or the command line, reported as one line naming its place,
     what is wrong, the rule or limit, and the fix
  130, 143  interrupted by SIGINT or SIGTERM; nothing was written

Progress is shown on the error stream when it is a terminal. docs/tarnwick.1 is the manual;
docs/description-format.md describes the input.)";

// The first word is checked before CLI11 parses so that an unknown command gets the one-line
// message with a suggestion. Words starting with '-', such as --help or --version, are left to
// CLI11.
int run(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-' &&
        std::find(COMMANDS.begin(), COMMANDS.end(), std::string_view(argv[1])) == COMMANDS.end()) {
        return unknown_command(argv[1]);
    }

    CLI::App app{"tarnwick: code generation for the V600 tile processor, from a JSON program "
                 "description to per-tile code and exchange rows",
                 "tarnwick"};
    app.set_version_flag("--version", std::string("tarnwick ") + tarnwick::version_string);
    // Exactly one subcommand is required, so a run without one becomes a parse error with exit
    // status 2.
    app.require_subcommand(1);
    app.footer(FOOTER);

    // Every subcommand that takes session flags binds them to this one object, so whichever
    // subcommand is parsed fills it.
    Session session;
    // The IsMember check makes CLI11 reject any value other than the two names as a parse error.
    const auto add_placement = [](CLI::App* command, std::optional<std::string>& placement) {
        command->add_option("--placement", placement,
                            "Place every phase's transfers in-order (as described) or planned (in "
                            "the order the library chooses), whatever the phases say")
            ->check(CLI::IsMember({"in-order", "planned"}));
    };
    // The strict argument decides whether --strict is offered; route, disasm and host-tile get
    // none of these flags.
    const auto add_session_flags = [&](CLI::App* command, bool strict) {
        command->add_flag("--quiet,-q", session.quiet, "Print no progress and no account of success");
        command->add_flag("--timings", session.timings,
                          "Print the time of each stage (read, resolve, place, finish, verify, "
                          "host, emit, write) on the error stream");
        if (strict) {
            command->add_flag("--strict", session.strict, "Treat warnings as errors (exit status 2)");
        }
    };

    CompileCommand compile;
    // The flag is parsed in its negative form and turned into compile.verify only after parsing,
    // so verification stays on unless --no-verify is given.
    bool no_verify = false;
    auto* compile_app = app.add_subcommand(
        "compile", "Compile a description: every phase scheduled and checked, every tile emitted, "
                   "the artefacts written to --out");
    compile_app->add_option("DESCRIPTION", compile.description, "The program description (JSON)")
        ->required();
    compile_app->add_option("--out", compile.out,
                            "The output directory: new, empty, or an earlier output of tarnwick")
        ->required();
    compile_app->add_option("--html", compile.html,
                            "Write one interactive timeline page per phase into this directory "
                            "inside --out (such as pages)");
    compile_app->add_flag("--no-verify", no_verify,
                          "Skip the independent physical check of every finished phase");
    compile_app->add_option("--rows", compile.rows,
                            "How the rows are stored: bin (tile-NNNN.rows.bin, the default), json "
                            "(tile-NNNN.rows.json) or both")
        ->check(CLI::IsMember({"bin", "json", "both"}));
    add_placement(compile_app, compile.placement);
    add_session_flags(compile_app, true);

    ScheduleCommand schedule;
    auto* schedule_app = app.add_subcommand(
        "schedule", "Show where the transfers of one phase land, with listings and timelines");
    schedule_app->add_option("DESCRIPTION", schedule.description, "The program description (JSON)")
        ->required();
    schedule_app->add_option("--phase", schedule.phase, "The phase to show")->required();
    schedule_app->add_flag("--listing", schedule.listing, "Print the decoded programs");
    schedule_app->add_option("--tiles", schedule.tiles,
                             "Tiles to show, such as 0,5,10-20 (default: every active tile); the "
                             "table keeps the transfers they take part in, and the trace and the "
                             "SVG show them and their partners");
    schedule_app->add_option("--trace", schedule.trace,
                             "Write the phase as a Trace Event Format file (Perfetto UI)");
    schedule_app->add_option("--svg", schedule.svg,
                             "Write the phase as an SVG timeline (up to 64 tiles)");
    schedule_app->add_option("--html", schedule.html,
                             "Write the phase as an interactive timeline: one self-contained HTML "
                             "file for a browser");
    schedule_app->add_flag("--json", schedule.json, "Print the phase's summary as JSON");
    add_placement(schedule_app, schedule.placement);
    add_session_flags(schedule_app, true);

    VerifyCommand verify;
    auto* verify_app = app.add_subcommand(
        "verify", "Check finished phases against the machine model and print the report");
    verify_app->add_option("DESCRIPTION", verify.description, "The program description (JSON)")
        ->required();
    verify_app->add_option("--phase", verify.phase, "Only this phase (default: every phase)");
    verify_app->add_flag("--json", verify.json, "Print the report as JSON");
    add_placement(verify_app, verify.placement);
    add_session_flags(verify_app, true);

    DisasmCommand disasm;
    auto* disasm_app = app.add_subcommand(
        "disasm", "Decode exchange instruction words, tile code, or every row of a tile's rows file");
    // Positional words and --file both feed run_disasm; deciding how they combine is left to it.
    disasm_app->add_option("WORDS", disasm.words, "Hexadecimal words (0x41800003 or 41800003)");
    disasm_app->add_option("--file", disasm.file,
                           "Read the words from a file: a tile's rows file (.rows.bin or "
                           ".rows.json), a tile's .code file (little-endian words), or "
                           "hexadecimal words (white space or commas between words, # starts a "
                           "comment)");
    disasm_app->add_option("--base", disasm.base, "Byte address of the first word");
    disasm_app->add_option("--kind", disasm.kind,
                           "What the words are: exchange (default) or tile code, listed one word "
                           "a line (by default, a .code file is code)")
        ->check(CLI::IsMember({"code", "exchange"}));

    RouteCommand route;
    auto* route_app = app.add_subcommand(
        "route", "The physical numbers, displacement, direction and multiplexer time of a route");
    route_app->add_option("SRC", route.source, "Logical source tile")->required();
    route_app->add_option("DST", route.destination, "Logical destination tile")->required();
    route_app->add_flag("--json", route.json, "Print the route as JSON");

    MemoryCommand memory;
    auto* memory_app = app.add_subcommand(
        "memory", "The memory map of one tile: code, exchange programs, rows, receive buffers and "
                  "host words, each with the place in the description it comes from");
    memory_app->add_option("DESCRIPTION", memory.description, "The program description (JSON)")
        ->required();
    memory_app->add_option("--tile", memory.tile, "The tile")->required();
    memory_app->add_flag("--json", memory.json, "Print the map as JSON");
    add_session_flags(memory_app, true);

    HostTileCommand host_tile;
    auto* host_tile_app = app.add_subcommand(
        "host-tile", "How the host reaches a tile: its exchange-request tile, host multiplexer and pair");
    host_tile_app->add_option("TILE", host_tile.tile, "Logical tile")->required();
    host_tile_app->add_flag("--json", host_tile.json, "Print the mapping as JSON");

    auto* schema_app =
        app.add_subcommand("schema", "Print the JSON Schema of the description format");

    auto* help_app = app.add_subcommand("help", "Print this help");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as a ParseError with exit code 0. app.exit prints the
        // help or version and returns that code.
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        // One line, as for every other mistake.
        std::string message = error.what();
        // A CLI11 message can span several lines; newlines become spaces so that every mistake is
        // one line, as the exit-status rule says.
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::string command = "tarnwick";
        // The parsed subcommand path is appended so that the hint points at the right help, for
        // example "see tarnwick compile --help".
        for (const CLI::App* sub : app.get_subcommands()) {
            command += " " + sub->get_name();
        }
        std::cerr << "error: " << message << "; see " << command << " --help\n";
        return EXIT_BAD_INPUT;
    }
    // The help subcommand prints the top-level help, which includes the footer, and succeeds.
    if (help_app->parsed()) {
        std::cout << app.help();
        return EXIT_OK;
    }

    // Progress appears only when the error stream is a terminal; isatty returns 1 exactly in that
    // case.
    session.progress = ::isatty(STDERR_FILENO) == 1;
    session.interrupted = [] { return static_cast<int>(interrupt_signal); };
    // Handlers are installed only after parsing succeeds, so a signal during parsing keeps its
    // default action. They are in place before any command starts.
    install_signal_handlers();

    if (compile_app->parsed()) {
        compile.verify = !no_verify;
        return run_compile(compile, session, std::cout, std::cerr);
    }
    if (schedule_app->parsed()) {
        return run_schedule(schedule, session, std::cout, std::cerr);
    }
    if (verify_app->parsed()) {
        return run_verify(verify, session, std::cout, std::cerr);
    }
    if (disasm_app->parsed()) {
        return run_disasm(disasm, std::cout, std::cerr);
    }
    if (route_app->parsed()) {
        return run_route(route, std::cout, std::cerr);
    }
    if (memory_app->parsed()) {
        return run_memory(memory, session, std::cout, std::cerr);
    }
    if (host_tile_app->parsed()) {
        return run_host_tile(host_tile, std::cout, std::cerr);
    }
    if (schema_app->parsed()) {
        return run_schema(std::cout);
    }
    // Reached only if no subcommand was marked as parsed.
    return EXIT_INTERNAL;
}

} // namespace

// Parse errors are handled inside run, so only exceptions escaping a command get here. A
// std::exception is reported with its message, anything else as an unknown failure, and both end
// with exit status 1.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "internal error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "internal error: unknown failure\n";
    }
    return EXIT_INTERNAL;
}
