#include "bindings.hpp"
#include "tarnwick/driver/listing.hpp"
#include "tarnwick/exchange/parse/decoder.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwick::python {

namespace {

namespace parse = exchange::parse;

// What disasm returns: the words, decoded, and their listing.
struct Disassembly {
    parse::PlanProgramDiagnostic diagnostic;
    std::string text;
};

// The operation's values by name, as the attributes of PlanOperation give them.
py::dict operation_fields(const parse::PlanOperation& operation) {
    py::dict fields;
    std::visit(
        [&](const auto& alternative) {
            using A = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<A, parse::PlanOperation::IncomingControl>) {
                fields["control"] = alternative.control;
            } else if constexpr (std::is_same_v<A, parse::PlanOperation::Send>) {
                fields["encoding"] = alternative.encoding;
                fields["words"] = alternative.words;
                fields["raw_operand"] = alternative.raw_operand;
                fields["send_control"] = alternative.send_control;
                fields["controls"] = std::vector<parse::IncomingControl>(
                    alternative.controls.begin(), alternative.controls.end());
            } else if constexpr (std::is_same_v<A, parse::PlanOperation::Sync>) {
                fields["zone"] = alternative.zone;
            } else if constexpr (std::is_same_v<A, parse::PlanOperation::Unknown>) {
                fields["word"] = alternative.word;
            }
        },
        operation.value());
    return fields;
}

// One attribute of PlanOperation: the field of that name, or None for a kind without it.
void operation_field(py::class_<parse::PlanOperation>& bound, const char* name, const char* doc) {
    bound.def_property_readonly(
        name,
        [name](const parse::PlanOperation& operation) -> py::object {
            const py::dict fields = operation_fields(operation);
            return fields.contains(name) ? py::object(fields[name]) : py::object(py::none());
        },
        doc);
}

} // namespace

void bind_decode(py::module_& module) {
    using namespace pybind11::literals;

    py::enum_<parse::IncomingControlStream>(
        module, "IncomingControlStream",
        "Which incoming multiplexer control of a tile a control addresses.")
        .value("Pic", parse::IncomingControlStream::Pic,
               "the incoming pointer or format (19-bit values)")
        .value("Xpic", parse::IncomingControlStream::Xpic,
               "the incoming source selection (14-bit values)");

    py::enum_<parse::SendEncoding>(module, "SendEncoding", "How a send instruction was encoded.")
        .value("Explicit", parse::SendEncoding::Explicit, "a send with a word address")
        .value("Offset", parse::SendEncoding::Offset, "a send with an offset and a 12-bit count")
        .value("Pic", parse::SendEncoding::Pic, "SENDPIC: a send carrying one receive control")
        .value("PicPair", parse::SendEncoding::PicPair,
               "SENDPICP: a two-word send carrying a PIC and an XPIC control");

    auto control = py::class_<parse::IncomingControl>(
        module, "IncomingControl", "One incoming-multiplexer control: its stream and value.");
    control.def_readonly("stream", &parse::IncomingControl::stream)
        .def_readonly("value", &parse::IncomingControl::value);
    value_methods(control);

    auto operation = py::class_<parse::PlanOperation>(module, "PlanOperation",
                                                      R"(One decoded exchange instruction.

kind is one of "Delay", "IncomingControl" (a delay that sets a control when it ends), "Send",
"Sync", "Return" and "Unknown" (a word the exchange encoders never write). The fields of the
kind are attributes; the others are None. fields holds the kind's fields by name. str() is the
operation in words, as listings show it.)");
    operation.def_property_readonly(
        "kind", [](const parse::PlanOperation& o) { return std::string(o.name()); },
        "The operation's kind.");
    operation_field(operation, "control",
                    "IncomingControl: the control set at the end of the delay.");
    operation_field(operation, "encoding", "Send: how the send was encoded (SendEncoding).");
    operation_field(operation, "words", "Send: the words it covers, also the cycles it occupies.");
    operation_field(operation, "raw_operand",
                    "Send: its operand field as encoded (a word address or offset, or for SENDPIC "
                    "the control bits).");
    operation_field(operation, "send_control",
                    "Send: the 3-bit send control (direction); None for SENDPIC, whose low bits "
                    "carry the control.");
    operation_field(
        operation, "controls",
        "Send: the incoming-multiplexer controls it carries (a list of IncomingControl).");
    operation_field(operation, "zone", "Sync: the sync zone.");
    operation_field(operation, "word", "Unknown: the word.");
    operation
        .def_property_readonly("fields", &operation_fields, "The kind's fields by name (a dict).")
        .def("__str__", &driver::describe_operation);
    value_methods(operation);

    auto instruction = py::class_<parse::DecodedPlanInstruction>(
        module, "DecodedPlanInstruction", "One decoded instruction placed in its row.");
    instruction
        .def_readonly("word_offset", &parse::DecodedPlanInstruction::word_offset,
                      "The index of the instruction's first word in the row.")
        .def_readonly("address", &parse::DecodedPlanInstruction::address,
                      "The byte address of that word when a base address was given, else None.")
        .def_readonly("start_cycle", &parse::DecodedPlanInstruction::start_cycle,
                      "The cycle window on a timeline starting at 0; end_cycle - start_cycle is "
                      "the instruction's advance.")
        .def_readonly("end_cycle", &parse::DecodedPlanInstruction::end_cycle)
        .def_readonly("operation", &parse::DecodedPlanInstruction::operation);
    value_methods(instruction);

    py::class_<Disassembly>(module, "Disassembly", "What disasm returns. str() is the listing.")
        .def_readonly("text", &Disassembly::text,
                      "The listing: a heading, then one instruction a line with its address (or "
                      "word offset), "
                      "words, cycle window and operation, then the totals.")
        .def_property_readonly(
            "instructions", [](const Disassembly& d) { return list_to(d.diagnostic.instructions); },
            "The decoded instructions (DecodedPlanInstruction), in row order; a SENDPICP is one "
            "instruction of two words.")
        .def_property_readonly(
            "event_cycles", [](const Disassembly& d) { return d.diagnostic.event_cycles; },
            "The cycles of the whole row: the end of its last instruction.")
        .def_property_readonly(
            "row_words", [](const Disassembly& d) { return d.diagnostic.row_words; },
            "The number of words.")
        .def("__str__", [](const Disassembly& d) { return d.text; })
        .def("__repr__", [](const Disassembly& d) {
            return "<Disassembly of " + std::to_string(d.diagnostic.row_words) + " words, " +
                   std::to_string(d.diagnostic.instructions.size()) + " instructions, " +
                   std::to_string(d.diagnostic.event_cycles) + " cycles>";
        });

    module.def(
        "disasm",
        [](const py::object& words, std::optional<std::uint32_t> base) {
            const std::vector<std::uint32_t> row = words_from(words, "words");
            if (base && *base % 4 != 0) {
                throw py::value_error("base: the base address " + std::to_string(*base) +
                                      " is not a multiple of 4");
            }
            const py::gil_scoped_release release;
            Disassembly result{.diagnostic = unwrap(parse::diagnose_plan_program(row, base)),
                               .text = unwrap(driver::format_listing(row, base))};
            return result;
        },
        "words"_a, "base"_a = py::none(),
        R"(Decodes exchange words: a sender or receiver row, or a tile's timed exchange program.

words: a sequence of integers or an integer array.
base: the byte address of the first word (a multiple of 4); instructions are then located by
    address, otherwise by word offset.

Returns a Disassembly: its text is the listing (as `tarnwick disasm` prints it), its
instructions the decoded instructions with their cycle windows and named fields:

    >>> d = tarnwick.disasm([0x64000082, 0x40a00032, 0x43a00000], base=0x60000)
    >>> [(i.address, i.start_cycle, i.end_cycle, i.operation.kind) for i in d.instructions]
    [(393216, 0, 1, 'IncomingControl'), (393220, 1, 52, 'Delay'), (393224, 52, 52, 'Return')]

A word the exchange encoders never write decodes as kind "Unknown" and takes no cycles. Raises
ExchangeError Schedule("truncated SENDPICP payload") when the words end inside a two-word send,
and the counters' overflow errors.)");
}

} // namespace tarnwick::python
