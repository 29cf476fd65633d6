#pragma once

// What `tarnwick compile` writes, and how any file the user names is written.
//
// The output directory holds per tile the code bytes and the exchange rows (binary, JSON or
// both), a summary.json of the phases, host transfers and tiles, and a manifest of every file
// the tool wrote there. It appears only complete: it is written under a temporary name beside
// its place and renamed into place at the end. An existing directory is replaced only when it
// holds nothing but an earlier output of the tool (by its manifest); the tool never removes a
// file it did not write. Every directory and file is created with the permissions the user's
// umask gives.

#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/progress.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::driver {

// The value that marks a summary.json and a manifest as written by this tool.
inline constexpr std::string_view SUMMARY_GENERATOR = "tarnwick";
// The manifest: {"generator", "version", "files": [paths relative to the directory]}.
inline constexpr std::string_view MANIFEST_FILE = "tarnwick-manifest.json";

enum class RowsForm : std::uint8_t { Binary, Json, Both };

// A file written with the artefacts, such as a phase's viewer page: a path relative to the
// output directory, and its text.
struct OutputFile {
    std::filesystem::path path;
    std::string text;
};

struct OutputOptions {
    RowsForm rows = RowsForm::Binary;
    std::vector<OutputFile> files; // written beside the artefacts and listed in the manifest
    ProgressCallback progress;     // Stage::Write, in files
};

// The summary of one phase: its horizon, each transfer's offset and payload windows, each active
// tile's horizon and, when given, the result of its check. Counts and cycles are numbers;
// addresses are "0x..." strings.
[[nodiscard]] nlohmann::ordered_json phase_summary(const Description& description, const PhaseResult& phase,
                                           const PhaseCheck* check);

// A tile's memory map: each region's start and end, kind, owner and place.
[[nodiscard]] nlohmann::ordered_json memory_map(const TileArtifacts& tile);

// The whole summary.json.
[[nodiscard]] nlohmann::ordered_json compilation_summary(const Description& description,
                                                 const Compilation& compilation,
                                                 std::string_view description_path,
                                                 RowsForm rows = RowsForm::Binary);

// The file names of a tile's artefacts, relative to the output directory.
[[nodiscard]] std::string tile_code_file(std::uint16_t tile);
[[nodiscard]] std::string tile_rows_file(std::uint16_t tile);      // binary
[[nodiscard]] std::string tile_rows_json_file(std::uint16_t tile);

// Checks, before any work, that `directory` may receive the output: not the root, the home or
// the current directory (nor one holding it), and either absent, empty or an earlier output of
// the tool. Faults are InputErrors at "--out".
void check_output_directory(const std::filesystem::path& directory);

// Writes the artefacts into `directory` (checked again as above). Temporaries of earlier runs
// beside it that were interrupted are removed when they provably are the tool's own: named for
// this directory with the process number of a run that is gone, and holding nothing but the
// tool's files. Nothing is left behind on failure, nor when the progress callback throws.
void write_output(const std::filesystem::path& directory, const Compilation& compilation,
                  const nlohmann::ordered_json& summary, const OutputOptions& options = {});

// Files the user named on the command line (a trace, a picture), written all or nothing. `add`
// claims a temporary file beside each path at once, so that a path that cannot be written is
// reported before anything is; `commit` renames every temporary into place. Whatever was not
// committed is removed when the object goes.
class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();

    // Returns the file's index. Faults (a directory, the same path twice, a place that cannot
    // be written) are InputErrors at `option`.
    std::size_t add(const std::filesystem::path& path, std::string option);
    void write(std::size_t index, std::string_view content);
    void commit();

private:
    struct File {
        std::filesystem::path path;
        std::filesystem::path temporary;
        std::string option;
    };
    std::vector<File> files_;
};

} // namespace tarnwick::driver
