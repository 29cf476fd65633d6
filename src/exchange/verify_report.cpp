// The report of the independent phase check: the debug forms of its records and the one-line
// descriptions of a violation and of a whole verification.

#include "tarnwick/exchange/verify.hpp"

#include "tarnwick/debug.hpp"
#include "tarnwick/instruction.hpp"

#include <ostream>
#include <sstream>
#include <utility>

namespace tarnwick::exchange {

namespace {

// Writes the tile and then the cycle span. An absent length means the violation runs open-ended
// from its cycle, a length of 0 or 1 prints the single cycle, and a longer one prints an inclusive
// range, e.g. cycle 10 with length 3 gives "cycles 10..12". The end is summed in 64 bits, not in
// the cycle's own type.
void write_cycles(std::ostream& out, const ArrivalViolation& violation) {
    out << "tile " << violation.tile << ", ";
    if (!violation.length) {
        out << "from cycle " << violation.cycle << " on";
    } else if (*violation.length <= 1) {
        out << "cycle " << violation.cycle;
    } else {
        out << "cycles " << violation.cycle << ".."
            << std::uint64_t{violation.cycle} + *violation.length - 1;
    }
}

// An absent selection prints "none", the TILE_MUX_EXCHANGE value prints "neutral", and every other
// value is taken as a physical tile number.
void write_selection(std::ostream& out, std::optional<std::uint32_t> value) {
    if (!value) {
        out << "none";
    } else if (*value == instruction::TILE_MUX_EXCHANGE) {
        out << "neutral";
    } else {
        out << "physical tile " << *value;
    }
}

// Appends nothing when the violation names no transfer, so the caller's text runs straight on to
// the colon.
void write_transfer(std::ostream& out, std::optional<std::uint32_t> transfer) {
    if (transfer) {
        out << " for transfer " << *transfer;
    }
}

} // namespace

// The debug record that to_string below also returns.
std::ostream& operator<<(std::ostream& out, const PlacedTransfer& placed) {
    debug::Struct(out, "PlacedTransfer")
        .field("transfer", placed.transfer)
        .field("offset", placed.offset)
        .finish();
    return out;
}

std::string to_string(const PlacedTransfer& placed) {
    return debug::to_string(placed);
}

// Returns each enumerator's own spelling; a value cast from an integer outside the enum falls
// through the switch to the placeholder.
std::string_view name(ArrivalViolationKind kind) noexcept {
    switch (kind) {
    case ArrivalViolationKind::MissingCapture:
        return "MissingCapture";
    case ArrivalViolationKind::WrongCapture:
        return "WrongCapture";
    case ArrivalViolationKind::StraySelection:
        return "StraySelection";
    case ArrivalViolationKind::MissingIssue:
        return "MissingIssue";
    case ArrivalViolationKind::StrayIssue:
        return "StrayIssue";
    case ArrivalViolationKind::CaptureCollision:
        return "CaptureCollision";
    case ArrivalViolationKind::IssueCollision:
        return "IssueCollision";
    }
    return "ArrivalViolationKind(?)";
}

std::ostream& operator<<(std::ostream& out, ArrivalViolationKind kind) {
    return out << name(kind);
}

std::string to_string(ArrivalViolationKind kind) {
    return std::string(name(kind));
}

// All seven fields are listed, optional ones included, so an absent length or selection shows in
// the record too.
std::ostream& operator<<(std::ostream& out, const ArrivalViolation& violation) {
    debug::Struct(out, "ArrivalViolation")
        .field("kind", violation.kind)
        .field("tile", violation.tile)
        .field("cycle", violation.cycle)
        .field("length", violation.length)
        .field("required", violation.required)
        .field("found", violation.found)
        .field("transfer", violation.transfer)
        .finish();
    return out;
}

std::string to_string(const ArrivalViolation& violation) {
    return debug::to_string(violation);
}

// The debug record of a whole verification, with its violation list and count.
std::ostream& operator<<(std::ostream& out, const PhaseVerification& verification) {
    debug::Struct(out, "PhaseVerification")
        .field("captures_checked", verification.captures_checked)
        .field("tiles_checked", verification.tiles_checked)
        .field("violations", verification.violations)
        .field("violation_count", verification.violation_count)
        .finish();
    return out;
}

std::string to_string(const PhaseVerification& verification) {
    return debug::to_string(verification);
}

// Builds the cycle-span prefix, a colon, then a phrase chosen by kind. For example, a
// MissingCapture on tile 4 at cycle 12 with length 1, transfer 2 and required physical tile 7
// reads "tile 4, cycle 12: missing capture for transfer 2: selection neutral where physical tile 7
// is required".
std::string describe(const ArrivalViolation& violation) {
    std::ostringstream out;
    write_cycles(out, violation);
    out << ": ";
    switch (violation.kind) {
    case ArrivalViolationKind::MissingCapture:
        out << "missing capture";
        write_transfer(out, violation.transfer);
        // A missing capture prints "neutral" as fixed text; the found field is not consulted for
        // this kind.
        out << ": selection neutral where ";
        write_selection(out, violation.required);
        out << " is required";
        break;
    case ArrivalViolationKind::WrongCapture:
        out << "wrong capture";
        write_transfer(out, violation.transfer);
        out << ": selection ";
        write_selection(out, violation.found);
        out << " where ";
        write_selection(out, violation.required);
        out << " is required";
        break;
    case ArrivalViolationKind::StraySelection:
        out << "stray selection of ";
        write_selection(out, violation.found);
        out << " where no capture is required";
        // No length means the selection stays from its first cycle to the end, matching the "from
        // cycle N on" prefix.
        if (!violation.length) {
            out << ", never released";
        }
        break;
    case ArrivalViolationKind::MissingIssue:
        out << "missing issue";
        write_transfer(out, violation.transfer);
        out << ": no payload word issued inside the transfer's interval";
        break;
    case ArrivalViolationKind::StrayIssue:
        out << "stray issue: payload word issued outside every interval of the tile's transfers";
        break;
    case ArrivalViolationKind::CaptureCollision:
        out << "capture collision";
        write_transfer(out, violation.transfer);
        out << ": another transfer needs a capture at the same cycle (";
        write_selection(out, violation.required);
        out << " required)";
        break;
    case ArrivalViolationKind::IssueCollision:
        out << "issue collision";
        write_transfer(out, violation.transfer);
        out << ": another transfer of the sender needs a payload word at the same cycle";
        break;
    }
    // Calling str() on an rvalue stream (C++20) moves the buffer out instead of copying it.
    return std::move(out).str();
}

// holds() picks the header, and the violation count is printed only when the phase breaks. Count
// and tile nouns are singular exactly at 1, e.g. "phase breaks the machine model: 3 violations on
// 2 tiles, 40 captures checked" or "phase holds: 1 tile, 5 captures checked".
std::string describe(const PhaseVerification& verification) {
    std::ostringstream out;
    if (verification.holds()) {
        out << "phase holds: ";
    } else {
        out << "phase breaks the machine model: " << verification.violation_count
            << (verification.violation_count == 1 ? " violation on " : " violations on ");
    }
    out << verification.tiles_checked << (verification.tiles_checked == 1 ? " tile, " : " tiles, ")
        << verification.captures_checked << " captures checked";
    return std::move(out).str();
}

} // namespace tarnwick::exchange
