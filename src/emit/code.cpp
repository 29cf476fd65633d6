/*
 * Accumulates encoded 32-bit instruction words for one tile and resolves branches through labels.
 * `new_label` adds an unbound slot. `brz` to an unbound label emits a placeholder word and records
 * it as pending, and `bind` fixes the label's address and re-encodes every pending placeholder for
 * it. `jump` accepts only a label that is already bound. SymbolTableView looks names up in
 * whichever of its two map kinds is set, and `symbol` turns a miss into a codegen error.
 */
#include "tarnwick/emit/code.hpp"

#include "tarnwick/debug.hpp"

#include <ostream>
#include <sstream>

namespace tarnwick::emit {

std::ostream& operator<<(std::ostream& out, const TileCode& code) {
    debug::Struct(out, "TileCode").field("words", code.words).finish();
    return out;
}

std::string to_string(const TileCode& code) {
    std::ostringstream out;
    out << code;
    return std::move(out).str();
}

CodegenStatus TileCode::encoder_failure(const ExchangeError& error) {
    return fail(error);
}

Label TileCode::new_label() {
    labels_.emplace_back();
    // Label ids are indices into labels_, handed out as 0, 1, 2, … in creation order.
    return Label(static_cast<std::uint32_t>(labels_.size() - 1));
}

CodegenResult<std::optional<std::uint32_t>*> TileCode::label_state(Label label) {
    // An id past the end cannot have come from this buffer's `new_label`.
    if (label.id_ >= labels_.size()) {
        return fail(invalid("label of another code buffer"));
    }
    return &labels_[label.id_];
}

CodegenStatus TileCode::bind(Label label, std::uint32_t base) {
    const auto state = label_state(label);
    TARNWICK_PROPAGATE(state);
    // Binding a label twice is an error, so branches already patched for it cannot end up
    // disagreeing with later ones.
    if (**state) {
        return fail(invalid("label is already bound"));
    }
    // If computing the address fails, the call returns before any placeholder is touched and the
    // label stays unbound.
    const auto bound = address(base);
    TARNWICK_PROPAGATE(bound);
    for (const PendingBranch& branch : pending_) {
        if (branch.label == label.id_) {
            const auto word = instruction::encode_brz_m_immediate(branch.register_, *bound);
            TARNWICK_PROPAGATE(word);
            words[branch.word] = *word;
        }
    }
    // Pending entries are erased only after the loop, so the loop never iterates a vector that is
    // shrinking. The label state is set last.
    std::erase_if(pending_, [&](const PendingBranch& branch) { return branch.label == label.id_; });
    **state = *bound;
    return {};
}

CodegenStatus TileCode::brz(std::uint8_t register_, Label target) {
    const auto state = label_state(target);
    TARNWICK_PROPAGATE(state);
    if (const std::optional<std::uint32_t> bound = **state) {
        return brz(register_, *bound);
    }
    const std::size_t word = words.size();
    // A placeholder with target 0 keeps the word count right. `word`, taken before the call, is
    // the index where that placeholder lands.
    TARNWICK_PROPAGATE(brz(register_, 0));
    pending_.push_back({target.id_, word, register_});
    return {};
}

CodegenStatus TileCode::jump(Label target) {
    const auto state = label_state(target);
    TARNWICK_PROPAGATE(state);
    if (const std::optional<std::uint32_t> bound = **state) {
        return jump(*bound);
    }
    // Only backward jumps are possible: an unbound target fails here, whereas `brz` would have
    // deferred it.
    return fail(invalid("jump to a label not yet bound"));
}

CodegenStatus TileCode::setzi_long(std::uint8_t register_, std::uint32_t immediate) {
    // setzi takes the upper bits, as many as its immediate holds; shl and add bring the rest.
    constexpr unsigned low_bits = 32 - instruction::form::setzi::IMMEDIATE.width();
    // As an example, if the setzi immediate held 20 bits, low_bits would be 12. For 0x12345678
    // this loads 0x12345, shifts it to 0x12345000, then adds 0x678. A failed append stops before
    // the later words.
    constexpr std::uint32_t low_mask = (std::uint32_t{1} << low_bits) - 1;
    TARNWICK_PROPAGATE(append(instruction::encode_setzi_m(register_, immediate >> low_bits)));
    TARNWICK_PROPAGATE(append(instruction::encode_shl_m_immediate(register_, register_, low_bits)));
    return append(instruction::encode_add_m_immediate(
        register_, register_, static_cast<std::int32_t>(immediate & low_mask)));
}

std::optional<std::uint32_t> SymbolTableView::find(std::string_view name) const {
    // `table_` takes precedence. When both maps are null, every lookup finds nothing.
    if (table_ != nullptr) {
        if (const auto found = table_->find(name); found != table_->end()) {
            return found->second;
        }
    } else if (plain_ != nullptr) {
        // A plain map compares std::string keys only.
        if (const auto found = plain_->find(std::string(name)); found != plain_->end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

CodegenResult<std::uint32_t> symbol(SymbolTableView symbols, std::string_view name) {
    if (const auto found = symbols.find(name)) {
        return *found;
    }
    std::string message = "missing runtime symbol ";
    message += name;
    return fail(invalid(std::move(message)));
}

} // namespace tarnwick::emit
