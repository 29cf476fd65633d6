/*
 * Builds the JSON summary of a compilation and writes the output: either a whole directory that
 * replaces the earlier one, or separate files. check_output_directory refuses the root, home and
 * current directories, and any non-empty directory that holds anything our manifest does not list.
 * write_directory then writes every file into a staging directory beside the target, writes the
 * manifest last and renames the staging directory into place. The earlier output is moved aside
 * and only its listed files are removed. OutputFiles does the same for single files: add reserves
 * a temporary beside each path, write fills it, and commit renames them all.
 */
#include "tarnwick/driver/output.hpp"

#include "tarnwick/driver/rows_file.hpp"

#include "tarnwick/version.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <system_error>
#include <vector>

namespace tarnwick::driver {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Eight hex digits, as a JSON string: 0x1000 becomes "0x00001000".
json hex_word(std::uint64_t word) { return hex(word, 8); }

// Tile 7 with ".code" gives "tiles/tile-0007.code". %04u pads to at least four digits, so tile
// numbers above 9999 take five, which is why is_tool_file_name accepts both widths.
std::string tile_file(std::uint16_t tile, std::string_view suffix) {
    char name[48];
    std::snprintf(name, sizeof name, "tiles/tile-%04u%.*s", static_cast<unsigned>(tile),
                  static_cast<int>(suffix.size()), suffix.data());
    return name;
}

// Six characters out of 62. sizeof alphabet counts the terminating NUL, hence the -2 in the top
// index. Each thread seeds its own generator once.
std::string random_suffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = alphabet[pick(generator)];
    }
    return suffix;
}

// The name of a temporary beside `target`: NAME.KIND-PID-XXXXXX. The process number lets a
// later run tell a temporary of a run that is gone from one still being written.
fs::path temporary_name(const fs::path& target, std::string_view kind) {
    return target.parent_path() / (target.filename().string() + "." + std::string(kind) + "-" +
                                   std::to_string(::getpid()) + "-" + random_suffix());
}

// A new, empty directory beside `target`, with the permissions the umask gives.
fs::path make_sibling_directory(const fs::path& target, std::string_view kind) {
    // mkdir either creates a new directory or fails, so a directory it returns is this run's
    // alone. A taken name (EEXIST) is tried again with a new suffix, up to 100 times; any other
    // error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = temporary_name(target, kind);
        if (::mkdir(path.c_str(), 0777) == 0) {
            return path;
        }
        if (errno != EEXIST) {
            throw fs::filesystem_error("cannot create a directory beside the output", path,
                                       std::error_code(errno, std::generic_category()));
        }
    }
    throw fs::filesystem_error("cannot find a free name beside the output", target,
                               std::make_error_code(std::errc::file_exists));
}

// The stream is closed before it is tested, so a failure to flush the data is caught too.
// write_output turns the filesystem_error into an InputError on --out.
void write_file(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
    }
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, text.data(), text.size());
}

std::string path_text(const fs::path& path) { return path.string(); }

// The names the tool gives the files of an output directory: the tiles' artefacts, the summary,
// the manifest and viewer pages. Directories are judged by what they hold.
bool is_tool_file_name(const std::string& relative) {
    // Matches the names tile_file gives, for tile numbers of four or five digits; any .html file
    // at any depth also counts.
    static const std::regex tile_file_pattern(R"(tiles/tile-[0-9]{4,5}\.(code|rows\.bin|rows\.json))");
    return relative == "summary.json" || relative == MANIFEST_FILE || relative.ends_with(".html") ||
           std::regex_match(relative, tile_file_pattern);
}

// The files an output directory's manifest lists, or nothing when it has no manifest of ours.
std::optional<std::set<std::string>> manifest_files(const fs::path& directory) {
    std::ifstream in(directory / MANIFEST_FILE);
    if (!in) {
        return std::nullopt;
    }
    const json manifest = json::parse(in, nullptr, false);
    if (!manifest.is_object() || manifest.value("generator", json()) != SUMMARY_GENERATOR ||
        !manifest.contains("files") || !manifest["files"].is_array()) {
        return std::nullopt;
    }
    std::set<std::string> files;
    for (const json& file : manifest["files"]) {
        if (file.is_string()) {
            files.insert(file.get<std::string>());
        }
    }
    return files;
}

// The first entry of `directory` that is not listed (a directory counts as listed when a listed
// file lies under it), or nothing when everything in it was written by the tool.
std::optional<std::string> foreign_entry(const fs::path& directory, const std::set<std::string>& listed) {
    // Every ancestor of a listed file counts as listed: "tiles/tile-0001.code" makes "tiles" one.
    std::set<std::string> parents;
    for (const std::string& file : listed) {
        for (fs::path parent = fs::path(file).parent_path(); !parent.empty(); parent = parent.parent_path()) {
            parents.insert(parent.generic_string());
        }
    }
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(directory).generic_string();
        // A symlink to a directory counts as a file, so it is foreign unless its own name is
        // listed; the iterator does not follow it.
        const bool is_directory = it->is_directory() && !it->is_symlink();
        if (relative == MANIFEST_FILE || (!is_directory && listed.contains(relative)) ||
            (is_directory && parents.contains(relative))) {
            continue;
        }
        // A directory is named with a trailing "/" so that the message shows what kind of entry it
        // is.
        return relative + (is_directory ? "/" : "");
    }
    return std::nullopt;
}

// Signal 0 only tests the process. ESRCH means there is no such process, while EPERM means one
// exists and so counts as alive. A pid of 0 or below is never gone, since kill would then address
// process groups.
bool process_is_gone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes NAME.tmp-PID-XXXXXX and NAME.old-PID-XXXXXX beside `target` that an interrupted run
// left: their process is gone and they hold only files with the tool's names.
void remove_stale_temporaries(const fs::path& target) {
    // All errors are collected in error_code form and ignored: stale temporaries are removed as
    // far as possible and never stop a run.
    const fs::path parent = target.parent_path();
    std::error_code error;
    std::vector<fs::path> stale;
    const std::string prefix = target.filename().string() + ".";
    // The pid has at most 9 digits, so stol cannot overflow.
    static const std::regex pattern(R"((tmp|old)-([0-9]{1,9})-[A-Za-z0-9]{6})");
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || entry.is_symlink(error) || !entry.is_directory(error)) {
            continue;
        }
        std::smatch match;
        const std::string rest = name.substr(prefix.size());
        if (!std::regex_match(rest, match, pattern) || !process_is_gone(std::stol(match[2].str()))) {
            continue;
        }
        bool ours = true;
        // The walk stops at the first entry that is a symlink or has a name the tool does not
        // give; a directory with such an entry is kept.
        for (auto it = fs::recursive_directory_iterator(entry.path(), error);
             ours && !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            ours = !it->is_symlink() &&
                   (it->is_directory() ||
                    is_tool_file_name(it->path().lexically_relative(entry.path()).generic_string()));
        }
        if (ours && !error) {
            stale.push_back(entry.path());
        }
    }
    // Removal waits until the scan of the parent is done, so the directory is not changed while it
    // is being read.
    for (const fs::path& path : stale) {
        fs::remove_all(path, error);
    }
}

// Removes an earlier output that was moved aside: its listed files, then its directories if
// they are empty. Anything else that appeared in it meanwhile stays.
void remove_earlier_output(const fs::path& directory, const std::set<std::string>& listed) {
    // Every failure is ignored: a file that cannot be removed is left, and so are the directories
    // above it.
    std::error_code error;
    std::set<fs::path> parents;
    for (const std::string& file : listed) {
        // A manifest is a file like any other: a name that climbs out of the directory is not
        // followed.
        const fs::path relative(file);
        const bool inside = relative.is_relative() &&
                            std::none_of(relative.begin(), relative.end(), [](const fs::path& part) {
                                return part == ".." || part == "." || part.empty();
                            });
        if (!inside) {
            continue;
        }
        // fs::remove takes a file or an empty directory, so a listed name that has become a
        // non-empty directory stays.
        fs::remove(directory / relative, error);
        for (fs::path parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            parents.insert(parent);
        }
    }
    fs::remove(directory / MANIFEST_FILE, error);
    // Deepest first; fs::remove takes a directory only when it is empty.
    for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
        fs::remove(directory / *parent, error);
    }
    // The moved-aside directory goes only when it has become empty, so entries added to it
    // meanwhile keep it and its place.
    fs::remove(directory, error);
}

// weakly_canonical resolves the symlinks of the part that exists. A trailing separator leaves an
// empty file name, so the parent is taken, and "out/" and "out" name the same target.
fs::path resolve_target(const fs::path& requested) {
    fs::path directory = fs::weakly_canonical(fs::absolute(requested));
    if (!directory.has_filename()) {
        directory = directory.parent_path();
    }
    return directory;
}

// The form of a transfer as summary.json names it.
std::string_view form_name(exchange::TransferForm form) {
    switch (form) {
    case exchange::TransferForm::PointToPoint: return "point_to_point";
    case exchange::TransferForm::Multicast: return "multicast";
    case exchange::TransferForm::PairedMulticast: return "paired_multicast";
    }
    return "unknown";
}

// Three decimals are enough to read an efficiency by, and keep the summary's numbers short.
double rounded_efficiency(double efficiency) { return std::round(efficiency * 1000.0) / 1000.0; }

} // namespace

// These three names are the ones is_tool_file_name accepts, so a later run can recognise them.
std::string tile_code_file(std::uint16_t tile) { return tile_file(tile, ".code"); }
std::string tile_rows_file(std::uint16_t tile) { return tile_file(tile, ".rows.bin"); }
std::string tile_rows_json_file(std::uint16_t tile) { return tile_file(tile, ".rows.json"); }

// Transfers are matched to their descriptions by position, and receivers to their timing entries
// by index. The .at() calls throw when a phase index, receiver index or tile is missing.
json phase_summary(const Description& description, const PhaseResult& phase, const PhaseCheck* check) {
    const PhaseDescription& described = description.phases.at(phase.phase_index);
    json transfers = json::array();
    for (std::size_t i = 0; i < phase.transfers.size(); ++i) {
        const PlacedTransferResult& placed = phase.transfers[i];
        const auto& timing = placed.timing;
        json receivers = json::array();
        for (std::size_t r = 0; r < placed.resolved.receivers.size(); ++r) {
            receivers.push_back({
                {"tile", placed.resolved.receivers[r]},
                {"payload_start", timing.receiver_payload_starts.at(r)},
                {"payload_end", timing.receiver_payload_ends.at(r)},
                {"horizon", timing.receiver_horizons.at(r)},
            });
        }
        json entry = {
            {"name", described.transfers[i].name},
            {"source", placed.resolved.source},
            {"items", placed.resolved.words},
            {"form", form_name(placed.form)},
            {"placement_position", placed.placement_position},
            {"offset", placed.offset},
            {"payload_start", timing.payload_start},
            {"payload_end", timing.payload_end},
            {"sender_horizon", timing.sender_horizon},
            {"horizon", timing.horizon},
            {"receivers", std::move(receivers)},
        };
        if (placed.resolved.reserved_source) {
            entry["reserved_source"] = *placed.resolved.reserved_source;
        }
        transfers.push_back(std::move(entry));
    }
    json tiles = json::array();
    for (const std::uint16_t tile : phase.active_tiles) {
        // Both per-tile lookups use .at(), so an active tile without a program or event count
        // throws instead of adding an entry.
        tiles.push_back({{"tile", tile}, {"horizon", phase.programs.tile_event_cycles.at(tile)},
                         {"program_words", phase.programs.programs.at(tile)->size()}});
    }
    const exchange::PhaseBound& bound = phase.bound;
    // ordered_json keeps the keys in the order written here; critical_tile is null when the bound
    // names no tile.
    json summary = {
        {"name", described.name},
        {"placement", described.placement == Placement::InOrder ? "in_order" : "planned"},
        {"horizon", phase.programs.event_cycles},
        {"lower_bound", bound.lower_bound},
        {"bandwidth", bound.bandwidth},
        {"efficiency", rounded_efficiency(bound.efficiency)},
        {"critical_tile", bound.critical_tile ? json(*bound.critical_tile) : json(nullptr)},
        {"transfers", std::move(transfers)},
        {"tiles", std::move(tiles)},
    };
    if (check != nullptr) {
        summary["verification"] = {
            {"captures_checked", check->verification.captures_checked},
            {"tiles_checked", check->verification.tiles_checked},
            {"violations", check->verification.violation_count},
        };
    }
    return summary;
}

json compilation_summary(const Description& description, const Compilation& compilation,
                         std::string_view description_path, RowsForm rows_form) {
    json phases = json::array();
    for (std::size_t i = 0; i < compilation.phases.size(); ++i) {
        // There may be fewer checks than phases; a phase beyond the checks gets no "verification"
        // entry.
        const PhaseCheck* check = i < compilation.checks.size() ? &compilation.checks[i] : nullptr;
        phases.push_back(phase_summary(description, compilation.phases[i], check));
    }
    json host = json::array();
    for (std::size_t i = 0; i < compilation.host_transfers.size(); ++i) {
        const HostTransferResult& result = compilation.host_transfers[i];
        // Host transfer results are matched to the description's host transfers by index.
        const HostTransferDescription& transfer = description.host_transfers[i];
        host.push_back({
            {"name", transfer.name},
            {"tile", transfer.tile},
            {"physical_tile", result.physical_tile},
            {"xreq_tile", result.xreq_tile},
            {"xreq_physical_tile", result.xreq_physical_tile},
            {"combined", result.combined},
            {"packets", result.packets},
            {"packet_words", result.packet_words},
        });
    }
    json tiles = json::array();
    for (const TileArtifacts& tile : compilation.tiles) {
        json entry = {
            {"tile", tile.tile},
            {"physical_tile", tile.physical_tile},
            {"code_bytes", tile.code.size()},
            {"rows", tile.rows.size()},
            {"code_file", tile_code_file(tile.tile)},
        };
        // Binary lists only rows_file, Json only rows_json_file, and any other form lists both, by
        // the same rule write_directory uses to choose the files it writes.
        if (rows_form != RowsForm::Json) {
            entry["rows_file"] = tile_rows_file(tile.tile);
        }
        if (rows_form != RowsForm::Binary) {
            entry["rows_json_file"] = tile_rows_json_file(tile.tile);
        }
        entry["memory"] = memory_map(tile);
        tiles.push_back(std::move(entry));
    }
    return {
        {"generator", SUMMARY_GENERATOR},
        {"version", version_string},
        {"description", description_path},
        {"topology", description.topology},
        {"code_address", hex_word(description.options.code_address)},
        {"phases", std::move(phases)},
        {"host_transfers", std::move(host)},
        {"tiles", std::move(tiles)},
    };
}


// Region bounds are written as hex text, with their difference in bytes; owner is written only
// when it is not empty, and place always.
json memory_map(const TileArtifacts& tile) {
    json regions = json::array();
    for (const MemoryRegion& region : tile.memory) {
        json entry = {
            {"start", hex_word(region.start)},
            {"end", hex_word(region.end)},
            {"bytes", region.end - region.start},
            {"kind", region.kind},
        };
        if (!region.owner.empty()) {
            entry["owner"] = region.owner;
        }
        entry["place"] = region.place;
        regions.push_back(std::move(entry));
    }
    return regions;
}

void check_output_directory(const fs::path& requested) {
    const fs::path target = resolve_target(requested);
    const std::string shown = path_text(requested);
    const std::string replaced = "; the output directory is replaced whole, so give a new "
                                 "directory such as out/NAME";
    // The checks run in order: root, home, a directory holding the current one, then what the
    // target holds. The first that matches is reported on --out.
    if (target == target.root_path()) {
        throw InputError("--out", shown + " is the root directory" + replaced);
    }
    // HOME is made canonical too, so a home reached through a symlink still matches.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0' &&
                                                 target == fs::weakly_canonical(home)) {
        throw InputError("--out", shown + " is your home directory" + replaced);
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) {
        // With target /work/out, a current directory of /work gives "..", which is allowed. A
        // current directory of /work/out gives "." and one of /work/out/x gives "x"; both are
        // refused.
        const fs::path relative = current.lexically_relative(target);
        if (!relative.empty() && *relative.begin() != "..") {
            throw InputError("--out", shown + " is the current directory or holds it" + replaced);
        }
    }
    // A missing target is accepted, since write_directory creates it.
    if (!fs::exists(target)) {
        return;
    }
    if (!fs::is_directory(target)) {
        throw InputError("--out", shown + " exists and is not a directory; give a directory path");
    }
    if (fs::is_empty(target)) {
        return;
    }
    // A non-empty directory may be replaced only when our manifest is in it and nothing else but
    // the files it lists and their directories.
    const auto listed = manifest_files(target);
    if (!listed) {
        throw InputError("--out", shown + " is not empty and holds no earlier output of tarnwick "
                                          "(no " + std::string(MANIFEST_FILE) +
                                          "); choose another directory");
    }
    if (const auto foreign = foreign_entry(target, *listed)) {
        throw InputError("--out", shown + " holds " + *foreign +
                                          ", which tarnwick did not write; move it away or "
                                          "choose another directory");
    }
}

namespace {

void write_directory(const fs::path& requested, const Compilation& compilation, const json& summary,
                     const OutputOptions& options) {
    // The target is checked first and resolved again here, the same way, so that the rename below
    // uses exactly the path that was checked.
    check_output_directory(requested);
    const fs::path target = resolve_target(requested);
    fs::create_directories(target.parent_path());
    remove_stale_temporaries(target);

    const bool binary = options.rows != RowsForm::Json;
    const bool readable = options.rows != RowsForm::Binary;
    // Per tile: the code, plus the binary rows, the readable rows or both. The +1 is summary.json;
    // the manifest is not counted, so progress reaches total with the summary.
    const std::size_t per_tile = 1u + (binary ? 1u : 0u) + (readable ? 1u : 0u);
    const std::size_t total = compilation.tiles.size() * per_tile + options.files.size() + 1;
    json files = json::array();
    // Every written file is both reported and added to the manifest's list, so the manifest lists
    // exactly what this run wrote.
    const auto wrote = [&](const std::string& name) {
        files.push_back(name);
        if (options.progress) {
            options.progress(Progress{.stage = Stage::Write, .done = files.size(), .total = total,
                                      .transfers_done = 0, .transfers_total = 0, .phase = {}});
        }
    };

    const fs::path staging = make_sibling_directory(target, "tmp");
    try {
        fs::create_directory(staging / "tiles");
        for (const TileArtifacts& tile : compilation.tiles) {
            write_file(staging / tile_code_file(tile.tile), tile.code.data(), tile.code.size());
            wrote(tile_code_file(tile.tile));
            const TileRows rows{.tile = tile.tile, .physical_tile = tile.physical_tile, .rows = tile.rows};
            if (binary) {
                const auto bytes = encode_rows_binary(rows);
                write_file(staging / tile_rows_file(tile.tile), bytes.data(), bytes.size());
                wrote(tile_rows_file(tile.tile));
            }
            if (readable) {
                write_text(staging / tile_rows_json_file(tile.tile), encode_rows_json(rows));
                wrote(tile_rows_json_file(tile.tile));
            }
        }
        for (const OutputFile& file : options.files) {
            // An extra file's path may hold subdirectories, which are created inside the staging
            // directory.
            fs::create_directories((staging / file.path).parent_path());
            write_text(staging / file.path, file.text);
            wrote(file.path.generic_string());
        }
        // error_handler_t::replace writes invalid UTF-8 in a name as a replacement character,
        // instead of throwing after the tiles have been written.
        write_text(staging / "summary.json", summary.dump(2, ' ', false, json::error_handler_t::replace) + '\n');
        wrote("summary.json");
        // The manifest last: it marks a complete output, and what a later run may replace.
        const json manifest = {
            {"generator", SUMMARY_GENERATOR},
            {"version", version_string},
            {"files", std::move(files)},
        };
        write_text(staging / MANIFEST_FILE, manifest.dump(1, ' ', false, json::error_handler_t::replace) + '\n');

        if (fs::exists(target)) {
            // The earlier manifest is read before the move, while it is still at the target;
            // without one, nothing of the earlier output is removed.
            const auto listed = manifest_files(target).value_or(std::set<std::string>{});
            const fs::path previous = temporary_name(target, "old");
            fs::rename(target, previous);
            try {
                fs::rename(staging, target);
            } catch (...) {
                // When the new output cannot be put in place, the earlier output is moved back
                // before the error goes on.
                fs::rename(previous, target);
                throw;
            }
            remove_earlier_output(previous, listed);
        } else {
            fs::rename(staging, target);
        }
    } catch (...) {
        // On any failure the staging directory and all it holds are removed, and the error goes on
        // to the caller.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

} // namespace

// Only filesystem_error is turned into an InputError on --out; an InputError from the checks and
// any other exception pass through unchanged.
void write_output(const fs::path& requested, const Compilation& compilation, const json& summary,
                  const OutputOptions& options) {
    try {
        write_directory(requested, compilation, summary, options);
    } catch (const fs::filesystem_error& error) {
        // The output could not be written where the user asked: a fault of --out (or of the
        // machine), not of the tool. Everything written so far has been removed.
        throw InputError("--out", std::string("cannot write the output: ") + error.what() +
                                      "; check that the directory's parent is writable and has room");
    }
}

// Each temporary not yet committed is removed; commit() clears the temporary of each file it
// moves, so committed files are left alone.
OutputFiles::~OutputFiles() {
    for (const File& file : files_) {
        if (!file.temporary.empty()) {
            ::unlink(file.temporary.c_str());
        }
    }
}

// Paths are compared after being made absolute and normalised, so "b.txt" and "a/../b.txt" clash.
// An empty hidden temporary ".NAME.tmp-PID-XXXXXX" is created at once, which reserves its place
// and shows early whether the directory can be written.
std::size_t OutputFiles::add(const fs::path& path, std::string option) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    for (const File& file : files_) {
        if (file.path == absolute) {
            throw InputError(option, path_text(path) + " is also the file of " + file.option +
                                         "; give each output its own path");
        }
    }
    std::error_code error;
    if (fs::is_directory(absolute, error)) {
        throw InputError(option, path_text(path) + " is a directory; give a file path");
    }
    for (int attempt = 0;; ++attempt) {
        fs::path temporary = absolute.parent_path() /
                             ("." + absolute.filename().string() + ".tmp-" +
                              std::to_string(::getpid()) + "-" + random_suffix());
        // O_EXCL fails on a name that exists, so the temporary is always a new file; 0666 is
        // reduced by the umask.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            files_.push_back(File{.path = absolute, .temporary = std::move(temporary), .option = std::move(option)});
            // The returned index is the handle to pass to write().
            return files_.size() - 1;
        }
        // A taken name is retried with a new suffix; after 101 attempts, or on any other error,
        // add gives up with the system's reason.
        if (errno != EEXIST || attempt == 100) {
            throw InputError(option, "cannot write " + path_text(path) + ": " + std::strerror(errno) +
                                         "; choose a path in a directory you can write");
        }
    }
}

void OutputFiles::write(std::size_t index, std::string_view content) {
    const File& file = files_.at(index);
    try {
        // Each write truncates the temporary, so only the last content written for an index is
        // kept.
        write_file(file.temporary, content.data(), content.size());
    } catch (const fs::filesystem_error&) {
        throw InputError(file.option, "cannot write " + path_text(file.path) +
                                          "; check that its file system has room");
    }
}

void OutputFiles::commit() {
    for (File& file : files_) {
        // rename replaces an existing file at the path in one step. Files are moved in the order
        // they were added; when one fails, those before it are already in place, and the
        // destructor removes the temporaries that are left.
        if (::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
            throw InputError(file.option, "cannot write " + path_text(file.path) + ": " +
                                              std::strerror(errno));
        }
        file.temporary.clear();
    }
}

} // namespace tarnwick::driver
