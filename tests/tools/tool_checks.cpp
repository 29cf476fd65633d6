// Unit tests of the tarnwick tool's own code: the description reader, listings, the choice of
// point-to-point rows, per-iteration source patches, rows files, the driver's progress reports,
// and random damage to the examples.

#include "commands.hpp"
#include "tarnwick/driver/description.hpp"
#include "tarnwick/driver/json_reader.hpp"
#include "tarnwick/driver/listing.hpp"
#include "tarnwick/driver/output.hpp"
#include "tarnwick/driver/pipeline.hpp"
#include "tarnwick/driver/rows_file.hpp"
#include "tarnwick/driver/timeline.hpp"
#include "tarnwick/driver/trace.hpp"

#include "tarnwick/exchange/parse/decoder.hpp"
#include "tarnwick/instruction.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using namespace tarnwick::cli;
using namespace tarnwick::driver;
using nlohmann::json;
namespace parse = exchange::parse;

// The place and message of the InputError that `body` throws.
std::string input_error(const std::function<void()>& body) {
    try {
        body();
    } catch (const InputError& error) {
        return error.what();
    }
    return "(no error)";
}

json minimal() {
    return read_json_file(std::filesystem::path(TARNWICK_TOOL_TESTS_DIR) / "minimal.json");
}

TEST(ToolListing, DecodesTheReferenceReceiverRowOneInstructionALine) {
    const std::vector<std::uint32_t> row{0x64000082, 0x40A00032, 0xF6600000, 0x03014048,
                                         0xF6600000, 0x03095000, 0xF6600000, 0x04016000,
                                         0xF7200000, 0x19017000, 0x43A00000};
    const auto listing = format_listing(row, 0x60000);
    ASSERT_TRUE(listing.has_value());
    std::istringstream lines(*listing);
    std::vector<std::string> text;
    for (std::string line; std::getline(lines, line);) {
        text.push_back(line);
    }
    ASSERT_EQ(text.size(), 9u); // heading, seven instructions, totals
    EXPECT_EQ(text[1], "0x00060000  64000082           [0, 1)           delay, then xpic 0x0082 "
                       "(select physical tile 130)");
    EXPECT_EQ(text[3], "0x00060008  f6600000 03014048  [52, 104)        sendpicp 52 words from "
                       "0x00000, direction 0; xpic 0x00c0 (select physical tile 192); pic pointer "
                       "0x14048 (byte 0x50120)");
    EXPECT_EQ(text[6], "0x00060020  f7200000 19017000  [208, 266)       sendpicp 58 words from "
                       "0x00000, direction 0; xpic 0x0640 (neutral); pic pointer 0x17000 (byte "
                       "0x5c000)");
    EXPECT_EQ(text[7], "0x00060028  43a00000           [266, 266)       return");
    EXPECT_EQ(text[8], "11 words, 266 cycles");

    // Without a base the instructions are located by word offset.
    const auto offsets = format_listing(std::vector<std::uint32_t>{0x41800003, 0x43A00000}, std::nullopt);
    ASSERT_TRUE(offsets.has_value());
    EXPECT_NE(offsets->find("+1          43a00000"), std::string::npos);
    EXPECT_NE(offsets->find("sync zone 3 (exchange)"), std::string::npos);

    const auto truncated = format_listing(std::vector<std::uint32_t>{0xF54A0109}, std::nullopt);
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error(), ExchangeError(ExchangeError::Schedule{"truncated SENDPICP payload"}));
}

TEST(ToolListing, ReadsHexadecimalWordsWithCommentsAndNamesABadOne) {
    EXPECT_EQ(parse_hex_words("0x41800003, 43a00000 # the end\n# only a comment\nFFFFFFFF", "f"),
              (std::vector<std::uint32_t>{0x41800003, 0x43A00000, 0xFFFFFFFF}));
    EXPECT_EQ(input_error([] { (void)parse_hex_words("1\n2\n123456789", "words.txt"); }),
              "words.txt, line 3: cannot read \"123456789\" as a 32-bit hexadecimal word");
    EXPECT_EQ(input_error([] { (void)parse_hex_words("0x", "w"); }),
              "w, line 1: cannot read \"0x\" as a 32-bit hexadecimal word");
}

TEST(ToolListing, DisassemblesATileCodeFileOneWordALine) {
    // The first words of an emitted tile: an inactive exchange step's preamble and a kernel call.
    const std::vector<std::uint32_t> words{0x19800000, 0x438080A4, 0x40C00000, 0x41800001,
                                           0x18A18000, 0x22BBFFF8, 0x43000000};
    std::string bytes;
    for (const std::uint32_t word : words) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((word >> shift) & 0xFFu));
        }
    }
    const auto file = std::filesystem::temp_directory_path() / "tarnwick-disasm-test-tile.code";
    std::ofstream(file, std::ios::binary) << bytes;
    std::ostringstream out;
    std::ostringstream err;
    const DisasmCommand command{.words = {}, .file = file, .base = "0x52000", .kind = {}};
    const int status = run_disasm(command, out, err);
    std::filesystem::remove(file);
    ASSERT_EQ(status, EXIT_OK) << err.str();
    EXPECT_EQ(out.str(), "address     word      instruction\n"
                         "0x00052000  19800000  setzi m8, 0x0\n"
                         "0x00052004  438080a4  put 0xa4 (incoming base), m8\n"
                         "0x00052008  40c00000  inactive exchange\n"
                         "0x0005200c  41800001  sync zone 1\n"
                         "0x00052010  18a18000  call m10, 0x60000\n"
                         "0x00052014  22bbfff8  add m11, m11, -8\n"
                         "0x00052018  43000000  br m0\n"
                         "7 words\n");

    EXPECT_EQ(input_error([&] { (void)read_code_words(bytes.substr(0, 5), "t.code"); }),
              "t.code: holds 5 bytes, not a whole number of 32-bit words (a .code file holds "
              "little-endian words)");
    // Words given as arguments are code with --kind code, located by offset without a base.
    std::ostringstream listed;
    const DisasmCommand arguments{
        .words = {"19800000", "43000000"}, .file = {}, .base = {}, .kind = "code"};
    ASSERT_EQ(run_disasm(arguments, listed, err), EXIT_OK) << err.str();
    EXPECT_NE(listed.str().find("+1          43000000  br m0\n"), std::string::npos);
}

TEST(ToolDescription, ReadsTileListsAndRejectsBadOnes) {
    EXPECT_EQ(parse_tile_list("12,0,5-7,5", 1472), (std::vector<std::uint16_t>{0, 5, 6, 7, 12}));
    EXPECT_EQ(input_error([] { (void)parse_tile_list("3-1", 1472); }),
              "--tiles: the range \"3-1\" runs backwards");
    EXPECT_EQ(input_error([] { (void)parse_tile_list("0,1472", 1472); }),
              "--tiles: tile 1472 is outside the topology (tiles 0 to 1471); give tiles in range");
    EXPECT_EQ(input_error([] { (void)parse_tile_list("a", 1472); }),
              "--tiles: cannot read \"a\" as a tile number");
}

// The reader builds its document from the parser's events itself (to report repeated keys, and to
// stay linear in the size of an array); nlohmann's own parser is the reference it must agree with,
// on every example and on random documents of every kind of value.
TEST(ToolDescription, ReadsTheDocumentNlohmannsParserReads) {
    for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(parse_json_text(text), json::parse(text)) << entry.path();
    }
    std::mt19937 random(11);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::function<json(int)> make = [&](int depth) -> json {
        switch (depth > 4 ? pick(6) : pick(8)) {
        case 0: return nullptr;
        case 1: return pick(2) == 0;
        case 2: return -pick(1000);
        case 3: return static_cast<std::uint64_t>(random()) << 32U;
        case 4: return pick(1000) / 8.0;
        case 5: return std::string(static_cast<std::size_t>(pick(4)), static_cast<char>('a' + pick(3))) + "\n\"";
        case 6: {
            json array = json::array();
            for (int i = pick(5); i > 0; --i) {
                array.push_back(make(depth + 1));
            }
            return array;
        }
        default: {
            json object = json::object();
            for (int i = pick(5); i > 0; --i) {
                object["k" + std::to_string(pick(10))] = make(depth + 1);
            }
            return object;
        }
        }
    };
    for (int round = 0; round < 500; ++round) {
        const std::string text = make(0).dump(pick(2) == 0 ? -1 : 2);
        ASSERT_EQ(parse_json_text(text), json::parse(text)) << text;
    }
}

TEST(ToolDescription, NamesThePlaceOfEveryFaultyValue) {
    struct Case {
        std::function<void(json&)> damage;
        std::string expected;
    };
    const std::vector<Case> cases{
        {[](json& d) { d["phases"][0]["transfers"][0]["words"] = -1; },
         "phases[0].transfers[0].words: expected an unsigned 32-bit value (an integer or a "
         "\"0x...\" string), found the negative number -1; give a value from 0"},
        {[](json& d) { d["phases"][0]["transfers"][0]["words"] = 4294967296ull; },
         "phases[0].transfers[0].words: value 4294967296 is out of range for an unsigned 32-bit "
         "value (at most 4294967295)"},
        {[](json& d) { d["phases"][0]["transfers"][0]["source"] = "0x10000"; },
         "phases[0].transfers[0].source: value 65536 is out of range for an unsigned 16-bit value "
         "(at most 65535)"},
        {[](json& d) { d["phases"][0]["transfers"][0]["words"] = 2.5; },
         "phases[0].transfers[0].words: expected an unsigned 32-bit value (an integer or a "
         "\"0x...\" string), found a fractional number; write a number such as 8 or \"0x8\""},
        {[](json& d) { d["phases"][0]["transfers"][0]["width"] = "word64"; },
         "phases[0].transfers[0].width: unknown width \"word64\" (\"word32\" or \"paired64\")"},
        {[](json& d) { d["phases"][0]["transfers"][0]["source_addresses"] = json::array({0}); },
         "phases[0].transfers[0]: give exactly one of source_address and source_addresses"},
        {[](json& d) { d["topology"] = "V700"; },
         "topology: unknown topology \"V700\" (the one known topology is \"V600\")"},
        {[](json& d) { d["phases"].push_back(d["phases"][0]); },
         "phases[1].name: a phase named \"p\" is already described"},
        {[](json& d) { d["tiles"].push_back({{"tile", 1}, {"steps", json::array()}}); },
         "tiles[1]: tile 1 is already described by tiles[0]"},
        {[](json& d) { d["tiles"][0]["tile_range"] = json::array({1, 0}); },
         "tiles[0].tile_range: the first tile is after the last"},
        {[](json& d) { d["tiles"][0]["steps"][0]["kind"] = "sleep"; },
         "tiles[0].steps[0].kind: unknown step kind \"sleep\" (\"exchange\", \"compute\", "
         "\"repeat\" or \"checkpoint\")"},
        {[](json& d) { d["phases"][0].erase("program_address"); },
         "tiles[0].steps[0].program_address: missing required field (phase \"p\" gives no "
         "program_address)"},
        {[](json& d) {
             d["tiles"][0]["steps"][0]["repeat_patches"] =
                 json::array({{{"values_address", 0}, {"source_addresses", json::array({0})}}});
         },
         "tiles[0].steps[0].repeat_patches[0]: a repeat patch needs an enclosing repeat step"},
        {[](json& d) {
             json step = d["tiles"][0]["steps"][0];
             step["repeat_patches"] = json::array(
                 {{{"values_address", 0}, {"source_addresses", json::array({0, 4, 8})}}});
             d["tiles"][0]["steps"][0] = {{"kind", "repeat"}, {"count", 2}, {"body", json::array({step})}};
         },
         "tiles[0].steps[0].body[0].repeat_patches[0].source_addresses: holds 3 values; the "
         "enclosing repeat runs 2 times and needs one per iteration"},
        {[](json& d) {
             // Steps nest only one repeat deep, however deep the file nests them.
             json step = {{"kind", "checkpoint"}};
             for (int depth = 0; depth < 100000; ++depth) {
                 step = {{"kind", "repeat"}, {"count", 1}, {"body", json::array({std::move(step)})}};
             }
             d["tiles"][0]["steps"] = json::array({std::move(step)});
         },
         "tiles[0].steps[0].body[0]: nested finalized repeats are not yet supported"},
        // The fault stays one line whatever characters the file's keys and names hold.
        {[](json& d) { d["tiles"][0]["steps"][0]["argum\nents"] = 1; },
         "tiles[0].steps[0].argum\\nents: unknown field (known here: kind, phase, program_address, "
         "incoming_base, preserve_base_registers, incoming_mux, incoming_format, incoming_mux_pair, "
         "incoming_dcount, setup_patch, repeat_patches, profile); correct its spelling or remove it"},
        {[](json& d) { d["topology"] = "V6\t0\x01"; },
         "topology: unknown topology \"V6\\t0\\u0001\" (the one known topology is \"V600\")"},
    };
    for (const Case& c : cases) {
        json description = minimal();
        c.damage(description);
        EXPECT_EQ(input_error([&] { (void)parse_description(description); }), c.expected);
    }
}

// The receive base decides the assembly of a one-destination transfer: point-to-point exactly
// when the base is the destination's address (the receiver row then keeps a zero pointer),
// otherwise a one-receiver multicast whose row points at the destination itself.
// The receiver's incoming base decides the form; the planner may then make a point-to-point
// transfer a multicast, unless the phase says otherwise.
TEST(ToolPipeline, PassesTheReceiversIncomingBaseToResolution) {
    const auto pointer_of_receiver = [](std::uint32_t incoming_base, bool multicast_form) {
        json document = minimal();
        document["tiles"][0]["steps"][0]["incoming_base"] = incoming_base;
        document["phases"][0]["multicast_form"] = multicast_form;
        const Description description = parse_description(document);
        const Pipeline pipeline(description);
        const PhaseResult phase = pipeline.build_phase(0);
        const auto& row = phase.transfers.at(0).resolved.plan.receivers.at(0);
        const auto decoded = parse::diagnose_plan_program(row, std::nullopt);
        std::optional<std::uint32_t> pointer;
        for (const auto& instruction : decoded->instructions) {
            const auto* control = instruction.operation.get_if<parse::PlanOperation::IncomingControl>();
            if (control != nullptr && control->control.stream == parse::IncomingControlStream::Pic) {
                pointer = control->control.value;
            }
        }
        return pointer;
    };
    EXPECT_EQ(pointer_of_receiver(0x61000, false), 0u);
    EXPECT_EQ(pointer_of_receiver(0x70000, false), 0x61000u / 4u);
    EXPECT_EQ(pointer_of_receiver(0x61000, true), 0x61000u / 4u);
}

// Flow arrows multiply a full-chip trace: above the cap a trace of the whole phase leaves them
// out and says how many, while a trace of listed tiles keeps every arrow of their transfers.
TEST(ToolTrace, LeavesFlowsOutOfAWholePhaseAboveTheCapOnly) {
    const Description description =
        read_description(std::filesystem::path(TARNWICK_EXAMPLES_DIR) / "halo_grid.json");
    const Pipeline pipeline(description);
    const PhaseResult phase = pipeline.build_phase(0);
    const std::size_t links = 224; // one receiver per transfer
    const auto flow_starts = [](const PhaseTrace& trace) {
        std::size_t starts = 0;
        for (std::size_t at = trace.text.find("\"ph\":\"s\""); at != std::string::npos;
             at = trace.text.find("\"ph\":\"s\"", at + 1)) {
            ++starts;
        }
        return starts;
    };
    const TimelineScope whole = timeline_scope(phase, std::nullopt);
    const PhaseTrace at_cap = phase_trace(pipeline, phase, whole, links);
    EXPECT_EQ(at_cap.flows, links);
    EXPECT_EQ(flow_starts(at_cap), links);
    const PhaseTrace above = phase_trace(pipeline, phase, whole, links - 1);
    EXPECT_EQ(above.flows, 0u);
    EXPECT_EQ(above.flows_left_out, links);
    EXPECT_EQ(flow_starts(above), 0u);
    EXPECT_NE(above.text.find("\"flows_left_out\":224"), std::string::npos);

    const TimelineScope listed = timeline_scope(phase, std::vector<std::uint16_t>{9});
    const PhaseTrace tile = phase_trace(pipeline, phase, listed, 0);
    EXPECT_EQ(tile.flows, listed.transfers.size());
    EXPECT_EQ(flow_starts(tile), listed.transfers.size());
}

// Checks the source patches of `tile`, which sends transfer `transfer` of phase 0 in items of
// `item_bytes`: every send of the message that names its source has one table of values, one per
// iteration, and each value, written into the program, decodes to the same send from that
// iteration's source plus the items sent before it.
void expect_source_patches(const Compilation& compilation, std::uint16_t tile, std::size_t transfer,
                           const std::vector<std::uint32_t>& sources, std::uint32_t values_address,
                           std::uint32_t item_bytes) {
    ASSERT_TRUE(compilation.checks.at(0).verification.holds());
    const auto& program = *compilation.phases[0].programs.programs.at(tile);
    const auto& timing = compilation.phases[0].transfers.at(transfer).timing;
    const auto artifacts = std::ranges::find(compilation.tiles, tile, &TileArtifacts::tile);
    ASSERT_NE(artifacts, compilation.tiles.end());
    const auto table = [&](std::size_t index) -> const std::vector<std::uint32_t>* {
        const std::uint32_t address = values_address + 4u * static_cast<std::uint32_t>(sources.size() * index);
        const auto found = std::ranges::find(artifacts->rows, address, &program::PlacedExchangeRow::address);
        return found == artifacts->rows.end() ? nullptr : &found->words;
    };

    const auto decoded = parse::diagnose_plan_program(program, std::nullopt);
    ASSERT_TRUE(decoded);
    std::size_t patched = 0;
    for (const auto& instruction : decoded->instructions) {
        const auto* send = instruction.operation.get_if<parse::PlanOperation::Send>();
        if (send == nullptr || instruction.start_cycle < timing.payload_start ||
            instruction.start_cycle >= timing.payload_end ||
            (send->encoding != parse::SendEncoding::Explicit &&
             send->encoding != parse::SendEncoding::PicPair)) {
            continue;
        }
        const std::vector<std::uint32_t>* values = table(patched++);
        ASSERT_NE(values, nullptr) << "no table for the send at word " << instruction.word_offset;
        ASSERT_EQ(values->size(), sources.size());
        const std::uint32_t sent = instruction.start_cycle - timing.payload_start;
        for (std::size_t k = 0; k < sources.size(); ++k) {
            std::vector<std::uint32_t> words = program;
            words[instruction.word_offset] = (*values)[k];
            const auto again = parse::diagnose_plan_program(words, std::nullopt);
            ASSERT_TRUE(again);
            const auto found = std::ranges::find(again->instructions, instruction.word_offset,
                                                 &parse::DecodedPlanInstruction::word_offset);
            ASSERT_NE(found, again->instructions.end());
            auto moved = *found->operation.get_if<parse::PlanOperation::Send>();
            EXPECT_EQ(moved.raw_operand, sources[k] / item_bytes + sent);
            moved.raw_operand = send->raw_operand;
            EXPECT_EQ(moved, *send) << "only the source changes";
        }
    }
    EXPECT_GT(patched, 0u);
    EXPECT_EQ(table(patched), nullptr) << "a table for a send that does not name the source";
}

// A tile that receives while it sends carries the receive controls in its own send words; the
// per-iteration patch must find every word of its message that names a source address and move
// each by the same amount, leaving everything else of the word alone.
TEST(ToolPipeline, SourcePatchesMoveEveryWordThatNamesTheSource) {
    json document = minimal();
    document["symbols"]["tarnwick_static_patch_word"] = "0x40014";
    auto& transfers = document["phases"][0]["transfers"];
    transfers = json::array();
    // Tile 1 streams 200 words to tile 2 while tiles 0 and 3 stream into tile 1.
    transfers.push_back({{"name", "out"}, {"source", 1}, {"source_address", "0x60000"},
                         {"destinations", {{{"tile", 2}, {"address", "0x61000"}}}}, {"words", 200}});
    transfers.push_back({{"name", "in0"}, {"source", 0}, {"source_address", "0x60000"},
                         {"destinations", {{{"tile", 1}, {"address", "0x62000"}}}}, {"words", 30}});
    transfers.push_back({{"name", "in3"}, {"source", 3}, {"source_address", "0x60000"},
                         {"destinations", {{{"tile", 1}, {"address", "0x63000"}}}}, {"words", 30}});
    const std::vector<std::uint32_t> sources{0x64000, 0x68000, 0x6C000};
    json step = {{"kind", "exchange"},
                 {"phase", "p"},
                 {"repeat_patches",
                  {{{"values_address", "0x4b000"}, {"transfer", "out"}, {"source_addresses", sources}}}}};
    json plain = {{"kind", "exchange"}, {"phase", "p"}};
    const auto repeated = [](const json& body) {
        return json::array({{{"kind", "repeat"}, {"count", 3}, {"body", {body}}}});
    };
    document["tiles"] = json::array({{{"tile", 0}, {"steps", repeated(plain)}},
                                     {{"tile", 1}, {"steps", repeated(step)}},
                                     {{"tile_range", {2, 3}}, {"steps", repeated(plain)}}});
    const Description description = parse_description(document);
    expect_source_patches(Pipeline(description).compile(true), 1, 0, sources, 0x4b000, 4);
}

// A paired transfer names its source in 8-byte items.
TEST(ToolPipeline, SourcePatchesOfAPairedTransferCountInPairs) {
    // Tile 0 sends its paired transfer once per iteration of a repeat; its partner, tile 1, keeps
    // the plain exchange step.
    json document = read_json_file(std::filesystem::path(TARNWICK_EXAMPLES_DIR) / "paired_broadcast.json");
    ASSERT_EQ(document["tiles"][0]["tile_range"], json::array({0, 1}));
    const json plain = document["tiles"][0]["steps"][0];
    const auto with_sources = [&](const std::vector<std::uint32_t>& sources) {
        json patched = plain;
        patched["repeat_patches"] =
            json::array({json{{"source_addresses", sources}, {"values_address", "0x70000"}}});
        const json repeat{{"kind", "repeat"}, {"count", sources.size()}, {"body", json::array({patched})}};
        json changed = document;
        changed["tiles"][0] = json{{"tile", 0}, {"steps", json::array({repeat})}};
        changed["tiles"].push_back(json{{"tile", 1}, {"steps", json::array({plain})}});
        return parse_description(changed);
    };

    const std::vector<std::uint32_t> sources{0x60000, 0x61000, 0x61008};
    const Description description = with_sources(sources);
    expect_source_patches(Pipeline(description).compile(true), 0, 0, sources, 0x70000, 8);

    // The largest source a paired send can name is twice that of a word send.
    const Description beyond = with_sources({0x60000, 0x200000});
    EXPECT_EQ(input_error([&] { (void)Pipeline(beyond).compile(false); }),
              "tiles[0].steps[0].body[0].repeat_patches[0].source_addresses[1]: source address "
              "0x200000 is beyond what a send can name (below 0x200000)");
}

// `compile` refuses a phase whose programs break the machine model: the check names the tile and
// cycle of the first violations. Here the receiver's program selects the wrong sender.
TEST(ToolPipeline, ReportsAPhaseThatFailsItsIndependentCheck) {
    const Description description = parse_description(minimal());
    const Pipeline pipeline(description);
    PhaseResult phase = pipeline.build_phase(0);
    EXPECT_TRUE(pipeline.verify(phase).verification.holds());
    std::ostringstream quiet;
    EXPECT_TRUE(report_check_failures(description, std::vector{pipeline.verify(phase)}, quiet));
    EXPECT_EQ(quiet.str(), "");

    auto& receiver = *phase.programs.programs.at(1);
    const auto selects_sender = [](std::uint32_t word) {
        return instruction::is_delay_xpic(word) && (word & 0x1FFFu) == 0u; // physical tile 0
    };
    const auto word = std::find_if(receiver.begin(), receiver.end(), selects_sender);
    ASSERT_NE(word, receiver.end());
    *word |= 4u; // now it selects physical tile 4
    const PhaseCheck check = pipeline.verify(phase);
    ASSERT_FALSE(check.verification.holds());
    std::ostringstream err;
    EXPECT_FALSE(report_check_failures(description, std::vector{check}, err));
    const std::string text = err.str();
    EXPECT_TRUE(text.starts_with("error: phase \"p\" fails its independent check with ")) << text;
    EXPECT_NE(text.find("a fault of the library, not of the input"), std::string::npos);
    EXPECT_NE(text.find("\n  " + exchange::describe(check.verification.violations.front()) + "\n"),
              std::string::npos)
        << text;
}

// Both forms of a rows file read back as written; a binary file that is cut short, goes on past
// its last row or claims another version is an input fault naming the file, never a crash.
TEST(ToolRowsFile, ReadsBothFormsBackAndRefusesDamagedBinaries) {
    const TileRows rows{.tile = 47,
                        .physical_tile = 190,
                        .rows = {{0x48000, {0x641c0104, 0x43a00000}}, {0x53000, {}}, {0x53100, {1, 2, 3}}}};
    const std::vector<std::uint8_t> binary = encode_rows_binary(rows);
    ASSERT_EQ(binary.size(), 4u * (5 + 2 + 2 + 2 + 0 + 2 + 3));
    EXPECT_EQ(std::vector<std::uint8_t>(binary.begin(), binary.begin() + 8),
              (std::vector<std::uint8_t>{'T', 'W', 'R', 'W', 1, 0, 0, 0}));
    EXPECT_EQ(decode_rows(binary, "x"), rows);
    const std::string text = encode_rows_json(rows);
    EXPECT_EQ(decode_rows(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "x"),
              rows);

    for (std::size_t cut = 4; cut < binary.size(); cut += 4) {
        const std::vector<std::uint8_t> short_file(binary.begin(), binary.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NE(input_error([&] { (void)decode_rows(short_file, "f.rows.bin"); }).find("f.rows.bin: "),
                  std::string::npos)
            << cut;
    }
    std::vector<std::uint8_t> longer = binary;
    longer.insert(longer.end(), {0, 0, 0, 0});
    EXPECT_EQ(input_error([&] { (void)decode_rows(longer, "f"); }),
              "f: the binary rows go on past their last row at byte 64; the file is damaged");
    std::vector<std::uint8_t> other_version = binary;
    other_version[4] = 2;
    EXPECT_EQ(input_error([&] { (void)decode_rows(other_version, "f"); }),
              "f: binary rows of format version 2; this tarnwick reads version 1");
    std::vector<std::uint8_t> huge_row = binary;
    huge_row[6 * 4] = 0xff; // the first row claims 255 words
    EXPECT_NE(input_error([&] { (void)decode_rows(huge_row, "f"); }).find("claims 255 words"), std::string::npos);
}

// The driver reports each stage as it comes, and a callback that throws (as the tool's does on
// an interrupt) stops the work with nothing written.
TEST(ToolDriver, ReportsProgressAndStopsWithNothingWrittenWhenTheCallbackThrows) {
    const Description description = parse_description(minimal());
    const Pipeline pipeline(description);
    std::vector<Stage> stages;
    const Compilation compilation = pipeline.compile(true, [&](const Progress& progress) {
        if (stages.empty() || stages.back() != progress.stage) {
            stages.push_back(progress.stage);
        }
    });
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::Place, Stage::Finish, Stage::Verify, Stage::Emit}));

    const auto out = std::filesystem::temp_directory_path() / ("tarnwick-driver-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    struct Stop {};
    std::size_t files = 0;
    const OutputOptions options{.rows = RowsForm::Both, .files = {}, .progress = [&](const Progress& progress) {
                                    EXPECT_EQ(progress.stage, Stage::Write);
                                    if (++files == 3) {
                                        throw Stop{};
                                    }
                                }};
    EXPECT_THROW(write_output(out, compilation, compilation_summary(description, compilation, "m.json"), options),
                 Stop);
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const auto& entry : std::filesystem::directory_iterator(out.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(out.filename().string() + "."))
            << entry.path();
    }
}

// Random damage to the example descriptions: whatever a user's file holds, the road either
// completes with every phase holding its independent check, or stops with an input fault.
// Nothing else (an internal failure, a crash, a sanitizer report) is acceptable.
TEST(ToolRobustness, DamagedDescriptionsFailOnlyAsInputFaults) {
    const std::vector<std::string> files{"paired_broadcast.json", "host_io.json", "repeat_patch.json"};
    const std::vector<json> replacements{
        -1, 0, 1, 3, 64, 127, 1471, 1472, 65535, 4294967295ull, 4294967296ull, 2.5, "0x",
        "0xffffffff", "0x53004", "x", nullptr, true, json::array(), json::object()};
    std::mt19937 random(7);
    std::size_t compiled = 0;
    std::size_t rejected = 0;
    for (const std::string& file : files) {
        const json original = read_json_file(std::filesystem::path(TARNWICK_EXAMPLES_DIR) / file);
        for (int round = 0; round < 150; ++round) {
            json damaged = original;
            // Pick a node by a random walk from the root.
            json* node = &damaged;
            std::string place;
            for (int depth = 0; depth < 12 && (node->is_object() || node->is_array()) && !node->empty();
                 ++depth) {
                const auto index = std::uniform_int_distribution<std::size_t>(0, node->size() - 1)(random);
                json* child = nullptr;
                if (node->is_object()) {
                    auto it = node->begin();
                    std::advance(it, static_cast<std::ptrdiff_t>(index));
                    place += "." + it.key();
                    child = &it.value();
                } else {
                    place += "[" + std::to_string(index) + "]";
                    child = &(*node)[index];
                }
                if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
                    // Damage this container: drop one of its entries.
                    if (node->is_object()) {
                        node->erase(std::next(node->begin(), static_cast<std::ptrdiff_t>(index)).key());
                    } else {
                        node->erase(index);
                    }
                    place += " (removed)";
                    node = nullptr;
                    break;
                }
                node = child;
            }
            if (node != nullptr) {
                if (node->is_number_unsigned() && std::uniform_int_distribution<int>(0, 1)(random) == 0) {
                    *node = node->get<std::uint64_t>() + std::uniform_int_distribution<std::uint64_t>(1, 70)(random);
                } else {
                    *node = replacements[std::uniform_int_distribution<std::size_t>(0, replacements.size() - 1)(random)];
                }
            }
            SCOPED_TRACE(file + place + " = " + (node != nullptr ? node->dump() : "-"));
            try {
                const Description description = parse_description(damaged);
                const Pipeline pipeline(description);
                const Compilation compilation = pipeline.compile(true);
                for (const PhaseCheck& check : compilation.checks) {
                    EXPECT_TRUE(check.verification.holds()) << exchange::describe(check.verification);
                }
                ++compiled;
            } catch (const InputError&) {
                ++rejected;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "not an input fault: " << error.what();
            }
        }
    }
    // Both outcomes occur, so the damage neither always breaks nor never matters.
    EXPECT_GT(compiled, 20u);
    EXPECT_GT(rejected, 100u);
}

} // namespace
