/*
 * Gives Python the host-exchange side of the library: packet headers, the cutting of a host
 * transfer into packets, and the assemblers that turn a transfer into tile programs. Each Python
 * function is a lambda. It takes fixed-width integers or a Python sequence, forwards them to the
 * tarnwick::exchange function of the same name, and passes the result through unwrap, so a failed
 * result reaches Python as the error its docstring names. The plan functions return lists of
 * HostTransferChunk. The assemble functions return a TileToHostProgram, and the wrap functions
 * turn instruction words into a uint32 array. Every call in this file runs with the GIL held.
 */
#include "bindings.hpp"
#include "tarnwick/exchange/host_packet.hpp"
#include "tarnwick/exchange/host_plan.hpp"
#include "tarnwick/exchange/host_program.hpp"

#include <string>
#include <vector>

namespace tarnwick::python {

// pybind11 matches the keyword names after each lambda to its parameters by position, so the C++
// parameter tile becomes the Python keyword physical_tile (or target_physical_tile). Adding or
// reordering a parameter means reordering the names in the same way.
void bind_host(py::module_& module) {
    using namespace pybind11::literals;
    using exchange::HostHierarchy;
    using exchange::HostPacketHeader;
    using exchange::HostTransferChunk;
    using exchange::TileToHostProgram;

    // The four result classes below bind only read-only fields or properties and no constructor,
    // so Python reads values the library produced but does not build or alter them here.
    auto header = py::class_<HostPacketHeader>(
        module, "HostPacketHeader",
        "The two words that open a host packet, in the order in which they travel.");
    header.def_readonly("word0", &HostPacketHeader::word0)
        .def_readonly("word1", &HostPacketHeader::word1);
    value_methods(header);

    auto hierarchy = py::class_<HostHierarchy>(module, "HostHierarchy",
                                               "The tile that sends the exchange request for a "
                                               "target tile, and the target (physical numbers).");
    hierarchy.def_readonly("xreq_physical_tile", &HostHierarchy::xreq_physical_tile)
        .def_readonly("target_physical_tile", &HostHierarchy::target_physical_tile);
    value_methods(hierarchy);

    auto chunk = py::class_<HostTransferChunk>(
        module, "HostTransferChunk",
        R"(One packet of a planned host transfer: where its bytes start on the tile and on the
host, how many there are, and the packet's header. Consecutive chunks are contiguous on both
sides.)");
    // Because consecutive chunks are contiguous, a chunk starts at the tile_address plus bytes and
    // the host_offset plus bytes of the one before it: a 256-byte chunk at host offset 0xF00 is
    // followed by one at 0x1000.
    chunk.def_readonly("tile_address", &HostTransferChunk::tile_address)
        .def_readonly("host_offset", &HostTransferChunk::host_offset)
        .def_readonly("bytes", &HostTransferChunk::bytes)
        .def_readonly("header", &HostTransferChunk::header);
    value_methods(chunk);

    auto program = py::class_<TileToHostProgram>(
        module, "TileToHostProgram",
        R"(The result of every host program assembler (the exchange request, host-to-tile and
command-read programs too): the instruction words, ending with the return word, and the packet
words the program sends, which the caller stores at the program's packet address.)");
    // These are properties rather than fields so that words_array can present each word vector as
    // the uint32 array the docstrings promise, instead of a Python list.
    program
        .def_property_readonly(
            "instructions", [](const TileToHostProgram& p) { return words_array(p.instructions); },
            "The program's instruction words, a uint32 array.")
        .def_property_readonly(
            "packet_words", [](const TileToHostProgram& p) { return words_array(p.packet_words); },
            "The words to store at the packet address, a uint32 array.");
    value_methods(program);

    // Arguments arrive as std::uint16_t and std::uint32_t. pybind11 therefore refuses a negative
    // value, or a tile above 65535, with a TypeError before the library runs. Only tiles from 4096
    // to 65535 reach the library's own HostPacket check.
    module.def(
        "host_to_tile_packet",
        [](std::uint16_t tile, std::uint32_t tile_address, std::uint32_t host_offset,
           std::uint32_t bytes) {
            return unwrap(exchange::host_to_tile_packet(tile, tile_address, host_offset, bytes));
        },
        "physical_tile"_a, "tile_address"_a, "host_offset"_a, "bytes"_a,
        R"(The header of a packet carrying `bytes` bytes from host offset `host_offset` into the
tile's memory at `tile_address` (inside the host exchange window 0x50000..0x54000, 32-byte
aligned). Short packets carry 4 to 60 bytes at 4-byte aligned offsets, long ones 64 to 1024 bytes
at 64-byte aligned offsets. Raises ExchangeError HostPacket otherwise.)");
    module.def(
        "tile_to_host_packet",
        [](std::uint16_t tile, std::uint32_t host_offset, std::uint32_t bytes) {
            return unwrap(exchange::tile_to_host_packet(tile, host_offset, bytes));
        },
        "physical_tile"_a, "host_offset"_a, "bytes"_a,
        "The header of a packet carrying `bytes` bytes from the tile to host offset `host_offset`. "
        "Raises ExchangeError HostPacket.");
    module.def(
        "host_hierarchy", [](std::uint16_t tile) { return unwrap(exchange::host_hierarchy(tile)); },
        "target_physical_tile"_a,
        "The tile that issues the exchange requests of a target tile (physical numbers). Raises "
        "ExchangeError HostPacket for a tile above 4095.");

    // Worked example of the page rule: with host_offset 0xF00 and bytes 1024, the page boundary at
    // 0x1000 leaves at most 256 bytes for the first chunk. At least two chunks result, and the
    // later ones start at host offset 0x1000.
    module.def(
        "plan_host_to_tile",
        [](std::uint16_t tile, std::uint32_t tile_address, std::uint32_t host_offset,
           std::uint32_t bytes) {
            return unwrap(exchange::plan_host_to_tile(tile, tile_address, host_offset, bytes));
        },
        "physical_tile"_a, "tile_address"_a, "host_offset"_a, "bytes"_a,
        R"(Cuts a host-to-tile transfer of `bytes` bytes into packets: a list of HostTransferChunk.

No chunk crosses a 4096-byte host page or exceeds 1024 bytes; while the host offset is not
64-byte aligned the transfer advances in 32-byte chunks. Raises ExchangeError HostPacket for zero
bytes, a byte count or host offset not a multiple of 4, a tile address not a multiple of 32, a
chunk whose header cannot be built (a tile above 4095, a tile address outside the host exchange
window) and addresses beyond 32 bits.)");
    // Unlike tile_to_host_packet, this takes a tile address, which each returned chunk records in
    // tile_address. With at most 256 bytes per packet, a 1024-byte transfer at a page-aligned host
    // offset needs at least four chunks.
    module.def(
        "plan_tile_to_host",
        [](std::uint16_t tile, std::uint32_t tile_address, std::uint32_t host_offset,
           std::uint32_t bytes) {
            return unwrap(exchange::plan_tile_to_host(tile, tile_address, host_offset, bytes));
        },
        "physical_tile"_a, "tile_address"_a, "host_offset"_a, "bytes"_a,
        R"(Cuts a tile-to-host transfer into packets of at most 256 bytes: a list of
HostTransferChunk. The same rules as plan_host_to_tile, with a tile address a multiple of 4.)");

    module.def(
        "assemble_host_xreq_program",
        [](std::uint16_t target, std::uint32_t packet_address) {
            // Like every assembler here, this returns a TileToHostProgram. Its packet_words hold
            // the two bitmap words that the program's single send reads, so they must be stored at
            // packet_address before the program runs.
            return unwrap(exchange::assemble_host_xreq_program(target, packet_address));
        },
        "target_physical_tile"_a, "packet_address"_a,
        R"(The exchange request for one target tile: one send of the two bitmap words stored at
`packet_address` (a multiple of 8). Raises ExchangeError HostPacket.)");
    module.def(
        "assemble_host_xreq_program_for_targets",
        [](const py::object& targets, std::uint32_t packet_address) {
            // The targets object is first turned into a vector of 16-bit tile numbers under the
            // label target_physical_tiles. An empty list converts without complaint and is refused
            // by the library, not here.
            const std::vector<std::uint16_t> tiles =
                u16_list_from(targets, "target_physical_tiles");
            // The bitmap is the OR of each target's, so listing a tile twice gives the same words
            // as listing it once.
            return unwrap(exchange::assemble_host_xreq_program_for_targets(tiles, packet_address));
        },
        "target_physical_tiles"_a, "packet_address"_a,
        R"(The exchange request for several target tiles: the bitmap words are the OR of those of
each target. Raises ExchangeError HostPacket for an empty list, a tile above 4095 or one without
a bitmap position, and a packet address not a multiple of 8.)");
    module.def(
        "assemble_host_to_tile_target_program",
        [](std::uint16_t tile, std::uint32_t tile_address, std::uint32_t host_offset,
           std::uint32_t bytes, std::uint32_t packet_address) {
            // Reports the planning errors plan_host_to_tile would report for the same tile,
            // addresses and byte count, plus a packet_address that is not a multiple of 8. The
            // headers it streams are the packet_words the caller stores there.
            return unwrap(exchange::assemble_host_to_tile_target_program(
                tile, tile_address, host_offset, bytes, packet_address));
        },
        "physical_tile"_a, "tile_address"_a, "host_offset"_a, "bytes"_a, "packet_address"_a,
        R"(The target program of a host-to-tile transfer: sets the incoming data count and sends
every packet header as one stream from `packet_address`. Raises ExchangeError HostPacket (the
planning errors, and a packet address not a multiple of 8).)");
    // Takes two tile addresses besides the transfer itself. packet_address is where the caller
    // stores the packet words, and command_address is the target of the final zero-byte read.
    module.def(
        "assemble_tile_to_host_target_program",
        [](std::uint16_t tile, std::uint32_t tile_address, std::uint32_t host_offset,
           std::uint32_t bytes, std::uint32_t packet_address, std::uint32_t command_address) {
            return unwrap(exchange::assemble_tile_to_host_target_program(
                tile, tile_address, host_offset, bytes, packet_address, command_address));
        },
        "physical_tile"_a, "tile_address"_a, "host_offset"_a, "bytes"_a, "packet_address"_a,
        "command_address"_a,
        R"(The target program of a tile-to-host transfer: each packet's header and payload, then a
zero-byte read aimed at `command_address` that closes the operation. Raises ExchangeError
HostPacket.)");
    module.def(
        "assemble_host_command_read_program",
        [](std::uint32_t packet_address, std::uint32_t destination_address,
           std::uint32_t host_offset) {
            // No tile argument is taken, because the program is for physical tile 0. The 4-byte
            // read fills exactly one word at destination_address, which the program then sends.
            return unwrap(exchange::assemble_host_command_read_program(
                packet_address, destination_address, host_offset));
        },
        "packet_address"_a, "destination_address"_a, "host_offset"_a,
        R"(A program for physical tile 0 that requests 4 bytes from host offset `host_offset` into
`destination_address` and then sends the word found there. Raises ExchangeError HostPacket.)");

    module.def(
        "wrap_host_xreq_operation",
        [](std::uint16_t tile, const py::object& operation) {
            // words_from converts the operation sequence into 32-bit words under the label
            // operation. The library then checks that the words end with the return word.
            const std::vector<std::uint32_t> words = words_from(operation, "operation");
            // The wrapped words come back through words_array as a bare uint32 array, not as a
            // TileToHostProgram with packet words.
            return words_array(unwrap(exchange::wrap_host_xreq_operation(tile, words)));
        },
        "physical_tile"_a, "operation"_a,
        R"(An exchange-request operation wrapped for its tile: the host link on the incoming
multiplexer, the host sync, the operation, completion and the neutral multiplexer restored. The
operation must end with the return word. Returns a uint32 array; raises ExchangeError.)");
    module.def(
        "wrap_host_target_operation",
        [](std::uint16_t tile, const py::object& operation) {
            // The conversion and the result type are the same as in wrap_host_xreq_operation; only
            // the wrapping the library applies differs.
            const std::vector<std::uint32_t> words = words_from(operation, "operation");
            return words_array(unwrap(exchange::wrap_host_target_operation(tile, words)));
        },
        "physical_tile"_a, "operation"_a,
        "A target operation wrapped as wrap_host_xreq_operation does, entering with the sync of "
        "all "
        "tiles. Returns a uint32 array; raises ExchangeError.");
    module.def(
        "wrap_combined_host_operation",
        [](std::uint16_t tile, const py::object& operation, std::uint32_t xreq_packet_address) {
            // xreq_packet_address is a tile address whose request packet leaves during the
            // operation, so the words stored there must be in place before the wrapped operation
            // runs.
            const std::vector<std::uint32_t> words = words_from(operation, "operation");
            return words_array(
                unwrap(exchange::wrap_combined_host_operation(tile, words, xreq_packet_address)));
        },
        "physical_tile"_a, "operation"_a, "xreq_packet_address"_a,
        R"(A target operation of a tile that issues its own exchange request: the request packet at
`xreq_packet_address` leaves after the operation's first two words. Returns a uint32 array;
raises ExchangeError.)");
}

} // namespace tarnwick::python
