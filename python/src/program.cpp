/*
 * Exposes the per-tile program model and the code emitter to Python. The helpers at the top
 * convert between Python values and the model's C++ variants: an integer or RepeatPointerAddress
 * for TileAddress, the four step classes for TileStep, and a dict for the symbol table. bind_model
 * registers the model classes with constructors that convert and store their arguments without
 * checking them. bind_emit adds CodegenOptions, GeneratedProgram, emit and validate, where the
 * checks happen. A TileProgram of steps, an optional HostProgram and CodegenOptions go into emit,
 * which returns the code and the exchange rows that must sit beside it in tile memory.
 */
#include "tarnwick/program.hpp"

#include "bindings.hpp"
#include "tarnwick/emit/emit.hpp"
#include "tarnwick/emit/validate.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::python {

namespace {

using namespace program;

// Accepts a RepeatPointerAddress as it is, or any object with __index__ as an absolute address.
// bool is refused even though Python treats it as an integer, so True cannot become address 1;
// floats and strings fail the index check. The TypeError names the argument through what.
TileAddress address_from(py::handle value, const std::string& what) {
    if (py::isinstance<RepeatPointerAddress>(value)) {
        return value.cast<RepeatPointerAddress>();
    }
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(what +
                             ": expected an address (an integer) or a RepeatPointerAddress, got " +
                             type_name(value));
    }
    // The integer passes through unsigned_as under the same label, so 0x60000 becomes
    // AbsoluteAddress{0x60000}.
    return AbsoluteAddress{unsigned_as<std::uint32_t>(value, what)};
}

// This is the inverse of address_from: an absolute address goes back as a plain int, so
// ComputeStep(symbol=s, output_address=0x60000).output_address == 0x60000.
py::object address_to(const TileAddress& address) {
    if (const auto* absolute = address.get_if<AbsoluteAddress>()) {
        return py::int_(absolute->address);
    }
    // Any address that is not absolute is read as a RepeatPointerAddress, the only other kind
    // address_from builds.
    return py::cast(*address.get_if<RepeatPointerAddress>());
}

// Turns a sequence into TileSteps in the caller's order. The label in what prefixes each error,
// for example body[2]: expected ... got int.
std::vector<TileStep> steps_from(py::handle steps, const std::string& what) {
    const py::list items = sequence_items(steps, what);
    std::vector<TileStep> result;
    result.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::handle item = items[i];
        // Only the four step classes are accepted, each cast by value into the variant. A
        // RepeatStep is accepted at any depth here.
        if (py::isinstance<ExchangeStep>(item)) {
            result.emplace_back(item.cast<ExchangeStep>());
        } else if (py::isinstance<ComputeStep>(item)) {
            result.emplace_back(item.cast<ComputeStep>());
        } else if (py::isinstance<RepeatStep>(item)) {
            result.emplace_back(item.cast<RepeatStep>());
        } else if (py::isinstance<CheckpointStep>(item)) {
            result.emplace_back(item.cast<CheckpointStep>());
        } else {
            throw py::type_error(
                what + "[" + std::to_string(i) +
                "]: expected an ExchangeStep, ComputeStep, RepeatStep or CheckpointStep, got " +
                type_name(item));
        }
    }
    return result;
}

// std::visit casts whichever alternative the step holds to its own Python class, so the list has
// the same types steps_from accepted.
py::list steps_to(const std::vector<TileStep>& steps) {
    py::list list;
    for (const TileStep& step : steps) {
        list.append(std::visit([](const auto& alternative) { return py::cast(alternative); },
                               step.value()));
    }
    return list;
}

// Requires a dict or a dict subclass with str keys. Each value converts through unsigned_as under
// the label symbols[name], for example symbols[tarnwick_static_complete].
emit::SymbolTable symbols_from(py::handle symbols) {
    if (!py::isinstance<py::dict>(symbols)) {
        throw py::type_error("symbols: expected a dict of name to address, got " +
                             type_name(symbols));
    }
    emit::SymbolTable table;
    for (const auto [name, address] : py::reinterpret_borrow<py::dict>(symbols)) {
        if (!py::isinstance<py::str>(name)) {
            throw py::type_error("symbols: expected names as strings, got " + type_name(name));
        }
        const std::string key = name.cast<std::string>();
        // Dict keys are unique, so emplace never meets a name already in the table.
        table.emplace(key, unsigned_as<std::uint32_t>(address, "symbols[" + key + "]"));
    }
    return table;
}

// Lets CodegenOptions take its profile addresses as plain objects: None becomes an absent address,
// and anything else converts with the argument's name in the error.
std::optional<std::uint32_t> optional_u32(const py::handle value, const std::string& what) {
    if (value.is_none()) {
        return std::nullopt;
    }
    return unsigned_as<std::uint32_t>(value, what);
}

// The registration order matters. StepProfile and PlacedExchangeRow come before the step classes,
// because those constructors use StepProfile{} and PlacedExchangeRow{} as default arguments, and
// pybind11 converts such defaults when each constructor is defined.
void bind_model(py::module_& module) {
    using namespace pybind11::literals;

    auto profile = py::class_<StepProfile>(
        module, "StepProfile",
        R"(Cycle samples around a step: when present, the code calls the runtime's cycle-sample
routine with `before` immediately before the step and with `after` immediately after it.)");
    // Both samples are keyword-only and default to None, so StepProfile() adds no samples.
    profile
        .def(py::init([](std::optional<std::uint32_t> before, std::optional<std::uint32_t> after) {
                 return StepProfile{.before = before, .after = after};
             }),
             py::kw_only(), "before"_a = py::none(), "after"_a = py::none())
        .def_readonly("before", &StepProfile::before)
        .def_readonly("after", &StepProfile::after);
    value_methods(profile);

    auto row = py::class_<PlacedExchangeRow>(
        module, "PlacedExchangeRow", "Words that must sit in tile memory at a byte address.");
    // address and words may be passed positionally. words goes through words_from under the label
    // words, so the row holds 32-bit words. A default-constructed row is ExchangeStep's default
    // program.
    row.def(py::init([](std::uint32_t address, const py::object& words) {
                return PlacedExchangeRow{.address = address, .words = words_from(words, "words")};
            }),
            "address"_a, "words"_a)
        .def_readonly("address", &PlacedExchangeRow::address)
        .def_property_readonly(
            "words", [](const PlacedExchangeRow& r) { return words_array(r.words); },
            "A uint32 array.");
    value_methods(row);

    auto patch = py::class_<ExchangePatch>(
        module, "ExchangePatch",
        R"(One word of a step's exchange program whose value changes with the iteration of the
enclosing repeat: `values` holds one value per iteration, placed in tile memory.)");
    patch
        .def(py::init([](std::uint32_t word_offset, PlacedExchangeRow values) {
                 // values is a whole PlacedExchangeRow, so the per-iteration values have their own
                 // address in tile memory, apart from the program they patch.
                 return ExchangePatch{.word_offset = word_offset, .values = std::move(values)};
             }),
             py::kw_only(), "word_offset"_a, "values"_a)
        .def_readonly("word_offset", &ExchangePatch::word_offset)
        .def_readonly("values", &ExchangePatch::values);
    value_methods(patch);

    auto setup = py::class_<ExchangeSetupPatch>(
        module, "ExchangeSetupPatch",
        R"(Rows that the tile runtime applies to a step's exchange program each time the step runs:
word offsets and their values, two rows of the same nonzero length.)");
    // The constructor stores the two rows without comparing their lengths. The same-length,
    // nonzero rule is left to the well-formed-patch checks of validate and emit.
    setup
        .def(py::init([](PlacedExchangeRow offsets, PlacedExchangeRow values) {
                 return ExchangeSetupPatch{.offsets = std::move(offsets),
                                           .values = std::move(values)};
             }),
             py::kw_only(), "offsets"_a, "values"_a)
        .def_readonly("offsets", &ExchangeSetupPatch::offsets)
        .def_readonly("values", &ExchangeSetupPatch::values);
    value_methods(setup);

    auto exchange = py::class_<ExchangeStep>(
        module, "ExchangeStep",
        R"(One exchange phase as one tile sees it: the generated code prepares the tile's receive
state in special registers, synchronises and calls the phase's timed program, which already sits
in tile memory at program.address.)");
    // Every argument is keyword-only, and the defaults describe an inactive step with a default
    // program row. The typed parameters make pybind11 refuse, for example, an incoming_format of
    // 256 with a TypeError before the constructor runs.
    exchange
        .def(py::init([](bool active, std::uint32_t incoming_base, bool preserve_base_registers,
                         std::optional<std::uint16_t> incoming_mux, std::uint8_t incoming_format,
                         std::optional<std::uint16_t> incoming_mux_pair,
                         std::optional<std::uint32_t> incoming_dcount, bool sync_in_program,
                         PlacedExchangeRow program, std::optional<ExchangeSetupPatch> setup_patch,
                         const py::object& repeat_patches, StepProfile profile) {
                 // repeat_patches is the only field converted by hand: list_of<ExchangePatch>
                 // turns the sequence into a vector under the label repeat_patches. The other
                 // fields are stored as pybind11 converted them.
                 return ExchangeStep{.active = active,
                                     .incoming_base = incoming_base,
                                     .preserve_base_registers = preserve_base_registers,
                                     .incoming_mux = incoming_mux,
                                     .incoming_format = incoming_format,
                                     .incoming_mux_pair = incoming_mux_pair,
                                     .incoming_dcount = incoming_dcount,
                                     .sync_in_program = sync_in_program,
                                     .program = std::move(program),
                                     .setup_patch = std::move(setup_patch),
                                     .repeat_patches =
                                         list_of<ExchangePatch>(repeat_patches, "repeat_patches"),
                                     .profile = profile};
             }),
             py::kw_only(), "active"_a = false, "incoming_base"_a = 0,
             "preserve_base_registers"_a = false, "incoming_mux"_a = py::none(),
             "incoming_format"_a = 0, "incoming_mux_pair"_a = py::none(),
             "incoming_dcount"_a = py::none(), "sync_in_program"_a = false,
             "program"_a = PlacedExchangeRow{}, "setup_patch"_a = py::none(),
             "repeat_patches"_a = py::tuple(), "profile"_a = StepProfile{},
             R"(active: the tile takes part in the phase (its program is more than the return word).
incoming_base: the base address for incoming data (special register 0xA4).
preserve_base_registers: leave 0xA4 and 0xA7 as they are.
incoming_mux, incoming_mux_pair: the initial multiplexer selections (0xA0, 0xA1), if any.
incoming_format: the incoming format (0xA3), written when nonzero.
incoming_dcount: the incoming data count (0xA6); an absent count is written as 1 when the program
    does not carry its own sync.
sync_in_program: the program starts with the exchange sync, and the code emits none of its own.
program: the tile's timed exchange program (PhasePrograms) and where it sits.
setup_patch, repeat_patches: words the tile runtime patches before each run (repeat patches only
    inside a RepeatStep).
profile: cycle samples around the step.)")
        .def_readonly("active", &ExchangeStep::active)
        .def_readonly("incoming_base", &ExchangeStep::incoming_base)
        .def_readonly("preserve_base_registers", &ExchangeStep::preserve_base_registers)
        .def_readonly("incoming_mux", &ExchangeStep::incoming_mux)
        .def_readonly("incoming_format", &ExchangeStep::incoming_format)
        .def_readonly("incoming_mux_pair", &ExchangeStep::incoming_mux_pair)
        .def_readonly("incoming_dcount", &ExchangeStep::incoming_dcount)
        .def_readonly("sync_in_program", &ExchangeStep::sync_in_program)
        .def_readonly("program", &ExchangeStep::program)
        .def_readonly("setup_patch", &ExchangeStep::setup_patch)
        .def_property_readonly("repeat_patches",
                               [](const ExchangeStep& s) { return list_to(s.repeat_patches); })
        .def_readonly("profile", &ExchangeStep::profile);
    value_methods(exchange);

    auto pointer_address = py::class_<RepeatPointerAddress>(
        module, "RepeatPointerAddress",
        R"(An address relative to an iterated pointer of the enclosing repeat: at run time the
pointer's current value plus `offset`. Addresses of a ComputeStep are either this or an integer
(an absolute address).)");
    // index and offset may be passed positionally, and offset defaults to 0, so
    // RepeatPointerAddress(1) is pointer 1 itself.
    pointer_address
        .def(py::init([](std::uint16_t index, std::uint32_t offset) {
                 return RepeatPointerAddress{.index = index, .offset = offset};
             }),
             "index"_a, "offset"_a = 0)
        .def_readonly("index", &RepeatPointerAddress::index)
        .def_readonly("offset", &RepeatPointerAddress::offset)
        .def("__repr__", [](const RepeatPointerAddress& a) { return to_string(TileAddress(a)); });
    // __eq__ uses the C++ operator==. With is_operator, a comparison with another type returns
    // NotImplemented, so comparing with an int gives False instead of raising.
    pointer_address.def(
        "__eq__",
        [](const RepeatPointerAddress& a, const RepeatPointerAddress& b) { return a == b; },
        py::is_operator());

    auto compute = py::class_<ComputeStep>(
        module, "ComputeStep",
        R"(A call of a compute kernel: m2 holds the output address, m3 onwards the inputs and then
the arguments (1 to 7 registers in all). Addresses are integers or RepeatPointerAddress.
Consecutive calls of "tarnwick_static_copy_u16" with one absolute input, an absolute output and
the arguments [1] are merged into one call.)");
    compute
        .def(py::init([](std::string symbol, const py::object& output_address,
                         const py::object& input_addresses, const py::object& arguments,
                         StepProfile profile) {
                 // The step is built first and its inputs are appended one at a time, so each
                 // error names its position, such as input_addresses[1]. output_address defaults
                 // to absolute 0, and arguments become 32-bit words.
                 ComputeStep step{.symbol = std::move(symbol),
                                  .output_address = address_from(output_address, "output_address"),
                                  .input_addresses = {},
                                  .arguments = words_from(arguments, "arguments"),
                                  .profile = profile};
                 const py::list inputs = sequence_items(input_addresses, "input_addresses");
                 for (std::size_t i = 0; i < inputs.size(); ++i) {
                     step.input_addresses.push_back(
                         address_from(inputs[i], "input_addresses[" + std::to_string(i) + "]"));
                 }
                 return step;
             }),
             py::kw_only(), "symbol"_a, "output_address"_a = 0, "input_addresses"_a = py::tuple(),
             "arguments"_a = py::tuple(), "profile"_a = StepProfile{})
        .def_readonly("symbol", &ComputeStep::symbol)
        .def_property_readonly("output_address",
                               [](const ComputeStep& s) { return address_to(s.output_address); })
        .def_property_readonly("input_addresses",
                               [](const ComputeStep& s) {
                                   // Builds a new list on each access. Each entry is an int or a
                                   // RepeatPointerAddress, as address_to gives it.
                                   py::list list;
                                   for (const TileAddress& address : s.input_addresses) {
                                       list.append(address_to(address));
                                   }
                                   return list;
                               })
        .def_property_readonly("arguments",
                               [](const ComputeStep& s) { return py::cast(s.arguments); })
        .def_readonly("profile", &ComputeStep::profile);
    value_methods(compute);

    auto pointer = py::class_<RepeatPointer>(
        module, "RepeatPointer",
        "A pointer kept in a repeat's frame: `initial_address` in the first iteration, "
        "advanced by `stride_bytes` after every iteration.");
    // Positional arguments are allowed. Worked example: RepeatPointer(0x60000, 0x100) holds
    // 0x60000 in the first iteration and 0x60200 in the third. If it is the repeat's pointer with
    // index 0, RepeatPointerAddress(0, 0x10) in that third iteration resolves to 0x60210.
    pointer
        .def(py::init([](std::uint32_t initial_address, std::uint32_t stride_bytes) {
                 return RepeatPointer{.initial_address = initial_address,
                                      .stride_bytes = stride_bytes};
             }),
             "initial_address"_a, "stride_bytes"_a)
        .def_readonly("initial_address", &RepeatPointer::initial_address)
        .def_readonly("stride_bytes", &RepeatPointer::stride_bytes);
    value_methods(pointer);

    auto repeat = py::class_<RepeatStep>(
        module, "RepeatStep",
        R"(A counted loop: `body` runs `count` times (at least once). The body may not hold another
RepeatStep; its addresses may use the iterated pointers. The code does not grow with the count.)");
    repeat
        .def(py::init([](std::uint32_t count, const py::object& iterated_pointers,
                         const py::object& body, StepProfile profile) {
                 // count has no default and must be given. A count of 0 still passes this
                 // constructor, and validate refuses it as a zero count. body goes through
                 // steps_from under the label body, and validate refuses a RepeatStep nested in
                 // it.
                 return RepeatStep{.count = count,
                                   .iterated_pointers = list_of<RepeatPointer>(iterated_pointers,
                                                                               "iterated_pointers"),
                                   .body = steps_from(body, "body"),
                                   .profile = profile};
             }),
             py::kw_only(), "count"_a, "iterated_pointers"_a = py::tuple(), "body"_a = py::tuple(),
             "profile"_a = StepProfile{})
        .def_readonly("count", &RepeatStep::count)
        .def_property_readonly("iterated_pointers",
                               [](const RepeatStep& s) { return list_to(s.iterated_pointers); })
        .def_property_readonly("body", [](const RepeatStep& s) { return steps_to(s.body); })
        .def_readonly("profile", &RepeatStep::profile);
    value_methods(repeat);

    auto checkpoint = py::class_<CheckpointStep>(module, "CheckpointStep",
                                                 "A checkpoint word (0x41801000 OR breakpoint); "
                                                 "`operation` and `profile` are carried only.");
    checkpoint
        .def(py::init([](std::uint32_t operation, std::uint8_t breakpoint, StepProfile profile) {
                 return CheckpointStep{
                     .operation = operation, .breakpoint = breakpoint, .profile = profile};
             }),
             py::kw_only(), "operation"_a = 0, "breakpoint"_a = 0, "profile"_a = StepProfile{})
        .def_readonly("operation", &CheckpointStep::operation)
        .def_readonly("breakpoint", &CheckpointStep::breakpoint)
        .def_readonly("profile", &CheckpointStep::profile);
    value_methods(checkpoint);

    auto tile_program = py::class_<TileProgram>(
        module, "TileProgram",
        R"(The work of one tile: its steps in execution order (ExchangeStep, ComputeStep,
RepeatStep, CheckpointStep). `tile` only names the tile in messages.)");
    tile_program
        .def(py::init([](std::uint16_t tile, const py::object& steps) {
                 // tile defaults to 0; steps keeps the given order, which is the execution order.
                 return TileProgram{.tile = tile, .steps = steps_from(steps, "steps")};
             }),
             py::kw_only(), "tile"_a = 0, "steps"_a = py::tuple())
        .def_readonly("tile", &TileProgram::tile)
        .def_property_readonly("steps", [](const TileProgram& p) { return steps_to(p.steps); });
    value_methods(tile_program);

    auto host_phase = py::class_<HostPhase>(
        module, "HostPhase",
        R"(One host phase of a tile: `address` is handed to the tile runtime; an active phase needs
its run table.)");
    host_phase
        .def(py::init(
                 [](std::uint32_t address, bool active, std::optional<std::uint32_t> run_table) {
                     // run_table may be left absent even for an active phase; this constructor
                     // does not check whether an active phase has one.
                     return HostPhase{.address = address, .active = active, .run_table = run_table};
                 }),
             py::kw_only(), "address"_a, "active"_a = false, "run_table"_a = py::none())
        .def_readonly("address", &HostPhase::address)
        .def_readonly("active", &HostPhase::active)
        .def_readonly("run_table", &HostPhase::run_table);
    value_methods(host_phase);

    auto host = py::class_<HostProgram>(
        module, "HostProgram",
        R"(The host phases of a tile: `initialize` runs once before everything, `inputs` at the
start of every invocation, `outputs` at its end.)");
    host.def(py::init([](const py::object& initialize, const py::object& inputs,
                         const py::object& outputs) {
                 // Each of the three phase lists converts through list_of<HostPhase> under its own
                 // label, and all default to empty.
                 return HostProgram{.initialize = list_of<HostPhase>(initialize, "initialize"),
                                    .inputs = list_of<HostPhase>(inputs, "inputs"),
                                    .outputs = list_of<HostPhase>(outputs, "outputs")};
             }),
             py::kw_only(), "initialize"_a = py::tuple(), "inputs"_a = py::tuple(),
             "outputs"_a = py::tuple())
        .def_property_readonly("initialize",
                               [](const HostProgram& h) { return list_to(h.initialize); })
        .def_property_readonly("inputs", [](const HostProgram& h) { return list_to(h.inputs); })
        .def_property_readonly("outputs", [](const HostProgram& h) { return list_to(h.outputs); });
    value_methods(host);
}

void bind_emit(py::module_& module) {
    using namespace pybind11::literals;

    auto options =
        py::class_<emit::CodegenOptions>(module, "CodegenOptions", "The options of one emission.");
    options
        .def(py::init([](std::uint32_t code_address, std::uint32_t invocations,
                         const py::object& initial, const py::object& final_address) {
                 // code_address defaults to 0 and invocations to 1. These values are not checked
                 // here; emit refuses a zero invocation count.
                 return emit::CodegenOptions{
                     .code_address = code_address,
                     .invocations = invocations,
                     .initial_profile_address = optional_u32(initial, "initial_profile_address"),
                     .final_profile_address = optional_u32(final_address, "final_profile_address")};
             }),
             py::kw_only(), "code_address"_a = 0, "invocations"_a = 1,
             "initial_profile_address"_a = py::none(), "final_profile_address"_a = py::none(),
             R"(code_address: where the code will be loaded (a multiple of 4 for code with loops).
invocations: how many times the main body runs; at least 1.
initial_profile_address, final_profile_address: cycle samples at the start and end of each
    invocation, if any.)")
        .def_readonly("code_address", &emit::CodegenOptions::code_address)
        .def_readonly("invocations", &emit::CodegenOptions::invocations)
        .def_readonly("initial_profile_address", &emit::CodegenOptions::initial_profile_address)
        .def_readonly("final_profile_address", &emit::CodegenOptions::final_profile_address);
    value_methods(options);

    auto generated = py::class_<emit::GeneratedProgram>(
        module, "GeneratedProgram", "A tile's code and the exchange rows it expects beside it.");
    // code and bytes are two views of the same byte vector. A word 0x41801000 appears in bytes as
    // 00 10 80 41, each word little-endian.
    generated
        .def_property_readonly(
            "code", [](const emit::GeneratedProgram& g) { return code_words(g.bytes); },
            "The code as instruction words, a uint32 array, to be loaded at the code address.")
        .def_property_readonly(
            "bytes",
            [](const emit::GeneratedProgram& g) {
                // py::bytes takes a char pointer and a length, hence the reinterpret_cast of the
                // byte data.
                return py::bytes(reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size());
            },
            "The code as bytes, each word little-endian: what a .code file holds.")
        .def_property_readonly(
            "exchange_rows",
            [](const emit::GeneratedProgram& g) { return list_to(g.exchange_rows); },
            "Every row the code expects in tile memory (PlacedExchangeRow), one per address, "
            "ascending.");
    value_methods(generated);

    module.def(
        "emit",
        [](const TileProgram& program, const py::object& symbols, const HostProgram* host,
           const emit::CodegenOptions* given_options) {
            // The symbol dict is read before the GIL is released, since it holds Python objects. A
            // bad dict raises TypeError and emit never runs.
            const emit::SymbolTable table = symbols_from(symbols);
            // None for host or options arrives as a null pointer. These locals are used in their
            // place, and they outlive the call, so the references below stay valid.
            const HostProgram no_host{};
            const emit::CodegenOptions default_options{};
            const HostProgram& host_phases = host != nullptr ? *host : no_host;
            const emit::CodegenOptions& options =
                given_options != nullptr ? *given_options : default_options;
            // The GIL stays free for the rest of the lambda, unwrap included. The guard is
            // destroyed, and the GIL reacquired, before pybind11 converts the returned
            // GeneratedProgram or an error to Python.
            const py::gil_scoped_release release;
            return unwrap(emit::emit(program, table, host_phases, options));
        },
        "program"_a, "symbols"_a, "host"_a = py::none(), "options"_a = py::none(),
        R"(Generates one tile's code: a GeneratedProgram with the code and the exchange rows that must
sit in tile memory beside it.

program: the tile's TileProgram.
symbols: a dict from name to address of the tile runtime's routines ("tarnwick_static_complete",
    "tarnwick_static_worker_barrier", "tarnwick_static_copy_u16", "tarnwick_static_sample_cycle",
    "tarnwick_static_patch_row", "tarnwick_static_patch_word", "tarnwick_static_host_run",
    "tarnwick_static_repeat_call", as the program needs them) and of the compute kernels.
host: the tile's HostProgram (none by default).
options: CodegenOptions (code address 0, one invocation by default).

Validates the whole program first. Raises CodegenError: Invalid with a fixed message for every
check ("invocation count must be nonzero", "missing runtime symbol tarnwick_static_complete",
"different exchange rows share an address", ...), Exchange for an instruction encoder that
rejects an operand ("call operand" for a call target not a multiple of 4 or beyond 0x200000).
Releases the GIL.)");

    // Unlike emit, validate keeps the GIL and needs no symbols or options. The lambda returns
    // nothing, so Python gets None on success.
    module.def(
        "validate", [](const TileProgram& program) { unwrap(emit::validate(program)); },
        "program"_a,
        R"(The checks emit makes of a program before writing code: exchange programs and flags that
agree, well-formed patches, kernels within the argument registers, repeat pointers only inside
a repeat, no nested repeats, no zero counts, checkpoint words in range. Returns None, or raises
CodegenError naming the first failure.)");
}

} // namespace

void bind_program(py::module_& module) {
    // bind_model must run first, because the parameters of emit and validate are model classes,
    // and pybind11 builds each signature from the classes registered at definition time.
    bind_model(module);
    bind_emit(module);
}

} // namespace tarnwick::python
