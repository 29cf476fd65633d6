/*
 * Exposes the library's decoders of instruction words to Python. It binds the enums and value
 * classes for decoded exchange operations and tile instructions, and the disasm function that
 * produces them. disasm checks and copies its arguments while holding the GIL, then releases it.
 * It then either decodes tile code word by word or diagnoses and lists an exchange program, and
 * wraps either result in a Disassembly. DecodedInstruction's per-field attributes and its fields
 * dict come from matching INSTRUCTION_FIELDS against the form's field descriptors. PlanOperation's
 * attributes all come from operation_fields, which visits the operation's variant.
 */
#include "tarnwick/instruction/decode.hpp"

#include "bindings.hpp"
#include "tarnwick/driver/listing.hpp"
#include "tarnwick/exchange/parse/decoder.hpp"
#include "tarnwick/instruction/format.hpp"

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwick::python {

namespace {

namespace parse = exchange::parse;
using instruction::DecodedInstruction;

// What disasm returns: the words, decoded, and their listing. Exchange words are decoded with
// their cycle windows (`diagnostic`), tile code word by word (`code`).
struct Disassembly {
    // Selects which of diagnostic and code holds the result; the other stays default-constructed,
    // and every property of Disassembly branches on this flag.
    bool is_code = false;
    parse::PlanProgramDiagnostic diagnostic;
    std::vector<DecodedInstruction> code;
    std::string text;
};

// Pairs a pointer to a DecodedInstruction member with its Python attribute name and docstring;
// INSTRUCTION_FIELDS is matched against descriptors by comparing these pointers.
struct InstructionField {
    instruction::FieldMember member;
    const char* name;
    const char* doc;
};

// Every field a decoded word can have, by its Python name; an attribute of DecodedInstruction
// reads each.
constexpr std::array<InstructionField, 25> INSTRUCTION_FIELDS = {{
    {&DecodedInstruction::register_, "register",
     "setzi, br: the register; call: the return register; brz: the tested register; put: the "
     "source register"},
    {&DecodedInstruction::target_word, "target_word",
     "call, brz: the target byte address divided by 4"},
    {&DecodedInstruction::immediate, "immediate", "setzi, add (16-bit two's complement), and, shl"},
    {&DecodedInstruction::base, "base", "ld32, st32: the base register"},
    {&DecodedInstruction::destination, "destination", "ld32, add, and, shl"},
    {&DecodedInstruction::source, "source", "st32, add, and, shl"},
    {&DecodedInstruction::delta, "delta", "ld32, st32: the delta register"},
    {&DecodedInstruction::word_offset, "word_offset", "ld32, st32"},
    {&DecodedInstruction::special, "special", "put: the special register number"},
    {&DecodedInstruction::cycles, "cycles", "delay: the cycle count minus one"},
    {&DecodedInstruction::a, "a", "PIC and XPIC delays: the cycle count minus one"},
    {&DecodedInstruction::b, "b",
     "PIC delay: the selector flag; XPIC delay: bit 13 of the control"},
    {&DecodedInstruction::c, "c", "PIC delay: the incoming operand; XPIC delay: the selection"},
    {&DecodedInstruction::count_minus_one, "count_minus_one",
     "every send form: the word count minus one"},
    {&DecodedInstruction::base_word, "base_word", "send, send with offset"},
    {&DecodedInstruction::direction, "direction", "send, send with offset: the send control"},
    {&DecodedInstruction::selector, "selector", "SENDPIC"},
    {&DecodedInstruction::operand, "operand", "SENDPIC"},
    {&DecodedInstruction::pic_flag, "pic_flag", "SENDPICP"},
    {&DecodedInstruction::source_word_address, "source_word_address", "SENDPICP"},
    {&DecodedInstruction::send_control, "send_control", "SENDPICP"},
    {&DecodedInstruction::xpic_control, "xpic_control",
     "SENDPICP payload: the XPIC delay's bits 13..0"},
    {&DecodedInstruction::pic_operand, "pic_operand",
     "SENDPICP payload: the PIC delay's bits 17..0"},
    {&DecodedInstruction::zone, "zone", "sync"},
    {&DecodedInstruction::breakpoint, "breakpoint", "checkpoint"},
}};

// Whether the form has the field; a value split over two fields is one member.
bool has_field(instruction::Form form, instruction::FieldMember member) {
    // Compares member pointers, so a match on any descriptor that shares the member answers true;
    // the scan is linear over the form's few fields.
    for (const instruction::FieldDescriptor& field : instruction::descriptor(form).fields()) {
        if (field.member == member) {
            return true;
        }
    }
    return false;
}

// The decoded word's fields by name, in the order of the word's bits (highest first).
py::dict instruction_fields(const DecodedInstruction& decoded) {
    py::dict fields;
    // The outer loop follows the descriptor's order, so the dict's insertion order is the bit
    // order. For a member split over two descriptors, the second assignment rewrites the same key
    // with the same value, and the key keeps its first position.
    for (const instruction::FieldDescriptor& field :
         instruction::descriptor(decoded.form).fields()) {
        // A descriptor member missing from INSTRUCTION_FIELDS matches nothing and is left out of
        // the dict.
        for (const InstructionField& named : INSTRUCTION_FIELDS) {
            if (named.member == field.member) {
                // Reads through the member pointer, so the dict gets the whole stored value, not
                // the bits of one descriptor.
                fields[named.name] = decoded.*field.member;
            }
        }
    }
    return fields;
}

// The operation's values by name, as the attributes of PlanOperation give them.
py::dict operation_fields(const parse::PlanOperation& operation) {
    py::dict fields;
    // Only these four alternatives add keys; any other alternative leaves the dict empty, so each
    // of its field attributes reads None.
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
                // Copied into a std::vector so that pybind11's stl casters turn it into a Python
                // list of IncomingControl.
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
            // Each read rebuilds the whole dict and looks up one key; name points at a string
            // literal, so capturing the pointer keeps it valid for every later read.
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
    // The kind string comes from the operation's own name(), so it always agrees with the
    // alternative that operation_fields visits.
    operation.def_property_readonly(
        "kind", [](const parse::PlanOperation& o) { return std::string(o.name()); },
        "The operation's kind.");
    // Every field attribute is defined through operation_field, so an attribute and the matching
    // fields entry can never disagree.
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
    // Bound directly to operation_fields, so each access returns a new dict; editing it does not
    // change the operation.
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

    py::enum_<instruction::Form> form(module, "InstructionForm",
                                      "The form of a tile instruction word (its mnemonic and "
                                      "bit pattern are in each value's docstring).");
    // One enum value is added for each entry of FORMS, with a docstring built from its mnemonic
    // and bit pattern; a two-word form, such as SENDPICP's, gets ", followed by its payload word"
    // appended.
    for (const instruction::FormDescriptor& described : instruction::FORMS) {
        const std::string doc = std::string(described.mnemonic) + ": " +
                                std::string(described.pattern) +
                                (described.words == 2 ? ", followed by its payload word" : "");
        form.value(instruction::name(described.form).data(), described.form, doc.c_str());
    }
    // Unknown is added after the loop; pybind11 refuses a repeated enum name, so FORMS must not
    // list Unknown.
    form.value("Unknown", instruction::Form::Unknown, "a word of no form");

    auto decoded = py::class_<DecodedInstruction>(module, "DecodedInstruction",
                                                  R"(One tile instruction word decoded.

form is its InstructionForm, mnemonic the form's ("setzi", "send", ...), fields its named fields
in the order of its bits, each as encoded (a delay's cycles is the cycle count minus one, a
call's target_word the target byte address divided by 4). Each field is also an attribute,
None for a form without it. str() is the instruction as text, as listings show it; repr() the
debug form.)");
    decoded.def_readonly("form", &DecodedInstruction::form)
        .def_readonly("word", &DecodedInstruction::word, "The word as given.")
        .def_property_readonly(
            "mnemonic",
            [](const DecodedInstruction& d) {
                // Unknown is answered before the descriptor is looked up, so a word of no form
                // reads "unknown".
                return d.form == instruction::Form::Unknown
                           ? std::string("unknown")
                           : std::string(instruction::descriptor(d.form).mnemonic);
            },
            "The form's mnemonic, or \"unknown\".")
        .def_property_readonly("fields", &instruction_fields, "The named fields (a dict).");
    // Defines one attribute for each entry of INSTRUCTION_FIELDS; the lambda captures the member
    // pointer by value, so each attribute keeps its own.
    for (const InstructionField& field : INSTRUCTION_FIELDS) {
        decoded.def_property_readonly(
            field.name,
            [member = field.member](const DecodedInstruction& d) -> py::object {
                // has_field checks the decoded form, so a field the form lacks reads None rather
                // than whatever the struct stores for it.
                return has_field(d.form, member) ? py::object(py::int_(d.*member))
                                                 : py::object(py::none());
            },
            field.doc);
    }
    // Gives the same __eq__ and __repr__ pair that value_methods gives, with the debug form taken
    // from instruction::to_string.
    decoded.def("__str__", &instruction::format_instruction)
        .def(
            "__eq__",
            [](const DecodedInstruction& a, const DecodedInstruction& b) { return a == b; },
            py::is_operator())
        .def("__repr__", [](const DecodedInstruction& d) { return instruction::to_string(d); });

    py::class_<Disassembly>(module, "Disassembly", "What disasm returns. str() is the listing.")
        .def_property_readonly(
            "kind", [](const Disassembly& d) { return d.is_code ? "code" : "exchange"; },
            "How the words were read: \"exchange\" or \"code\".")
        .def_readonly("text", &Disassembly::text,
                      "The listing: a heading, then one instruction a line with its address (or "
                      "word offset), its words and, for exchange words, its cycle window, then "
                      "the totals.")
        .def_property_readonly(
            "instructions",
            [](const Disassembly& d) {
                // list_to builds a new Python list of copies on each access, so editing it does
                // not change the Disassembly.
                return d.is_code ? list_to(d.code) : list_to(d.diagnostic.instructions);
            },
            "The decoded instructions, in order: for exchange words DecodedPlanInstruction (a "
            "SENDPICP is one instruction of two words), for code one DecodedInstruction a word.")
        .def_property_readonly(
            "event_cycles",
            [](const Disassembly& d) -> py::object {
                // Code has no cycle timeline, so it has no row cycle count and reads None.
                return d.is_code ? py::object(py::none()) : py::int_(d.diagnostic.event_cycles);
            },
            "For exchange words, the cycles of the whole row: the end of its last instruction; "
            "None for code.")
        .def_property_readonly(
            "row_words",
            [](const Disassembly& d) { return d.is_code ? d.code.size() : d.diagnostic.row_words; },
            "The number of words.")
        .def("__str__", [](const Disassembly& d) { return d.text; })
        .def("__repr__", [](const Disassembly& d) {
            // For code, the word count is the decoded list's size, because decode_words yields one
            // instruction for each word.
            if (d.is_code) {
                return "<Disassembly of " + std::to_string(d.code.size()) + " words of code>";
            }
            return "<Disassembly of " + std::to_string(d.diagnostic.row_words) + " words, " +
                   std::to_string(d.diagnostic.instructions.size()) + " instructions, " +
                   std::to_string(d.diagnostic.event_cycles) + " cycles>";
        });

    module.def(
        "disasm",
        [](const py::object& words, std::optional<std::uint32_t> base, const std::string& kind) {
            // The words are converted first, with the GIL held, into a C++ vector, so a bad words
            // argument is reported before a bad kind or base.
            const std::vector<std::uint32_t> row = words_from(words, "words");
            if (kind != "exchange" && kind != "code") {
                throw py::value_error("kind: expected \"exchange\" or \"code\", got \"" + kind +
                                      "\"");
            }
            // A base must be a multiple of 4; base=6, for example, raises before any decoding.
            if (base && *base % 4 != 0) {
                throw py::value_error("base: the base address " + std::to_string(*base) +
                                      " is not a multiple of 4");
            }
            // The code listing locates every word by address; the exchange decoder reports an
            // address past 32 bits as an overflow of its own.
            const std::uint64_t span =
                4 * static_cast<std::uint64_t>(row.empty() ? 0 : row.size() - 1);
            // Because the sum is computed in 64 bits, it cannot wrap. With base 0xFFFFFFF0, 4
            // words end at 0xFFFFFFFC and pass, while 5 words put the last one at 0x100000000 and
            // raise. An empty row has span 0 and always passes.
            if (kind == "code" && base && *base + span > 0xFFFF'FFFFu) {
                throw py::value_error("base: " + std::to_string(row.size()) + " words from " +
                                      std::to_string(*base) + " run past the 32-bit address space");
            }
            // Released only after all Python-object work is done; the returned Disassembly is a
            // C++ value that pybind11 casts to Python after the GIL is taken back.
            const py::gil_scoped_release release;
            if (kind == "code") {
                // Code decoding cannot fail here, so neither call is unwrapped; the diagnostic
                // stays empty.
                return Disassembly{.is_code = true,
                                   .diagnostic = {},
                                   .code = instruction::decode_words(row),
                                   .text = driver::format_code_listing(row, base)};
            }
            // Braced initialisers run in order, so the diagnosis runs before the listing and its
            // error is the one raised; unwrap throws ExchangeFailure, which unwinds through the
            // release.
            return Disassembly{.is_code = false,
                               .diagnostic = unwrap(parse::diagnose_plan_program(row, base)),
                               .code = {},
                               .text = unwrap(driver::format_listing(row, base))};
        },
        "words"_a, "base"_a = py::none(), py::kw_only(), "kind"_a = "exchange",
        R"(Decodes instruction words: exchange words (a sender or receiver row, or a tile's timed
exchange program) or, with kind="code", tile code.

words: a sequence of integers or an integer array.
base: the byte address of the first word (a multiple of 4); instructions are then located by
    address, otherwise by word offset.
kind: "exchange" (the default) or "code".

Returns a Disassembly: its text is the listing (as `tarnwick disasm` prints it), its
instructions the decoded instructions. Exchange words come with their cycle windows and
operations with named fields:

    >>> d = tarnwick.disasm([0x64000082, 0x40a00032, 0x43a00000], base=0x60000)
    >>> [(i.address, i.start_cycle, i.end_cycle, i.operation.kind) for i in d.instructions]
    [(393216, 0, 1, 'IncomingControl'), (393220, 1, 52, 'Delay'), (393224, 52, 52, 'Return')]

Code decodes word by word into DecodedInstructions, each with its form and named fields:

    >>> [str(i) for i in tarnwick.disasm([0x19270000, 0x43a00000], kind="code").instructions]
    ['setzi m2, 0x70000', 'br m10 (return)']

A word of no known form decodes as kind "Unknown" (form InstructionForm.Unknown) and takes no
cycles. For exchange words, raises ExchangeError Schedule("truncated SENDPICP payload") when the
words end inside a two-word send, and the counters' overflow errors.)");
}

} // namespace tarnwick::python
