/*
 * Gives MulticastPlan and ScheduledSenderRow a debug print and a string form, each writing a named
 * dump of the struct's fields through the shared debug helpers.
 */
#include "tarnwick/exchange/plan.hpp"

#include "tarnwick/debug.hpp"

#include <ostream>
#include <sstream>

namespace tarnwick::exchange {

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan) {
    debug::Struct(out, "MulticastPlan")
        .field("sender", plan.sender)
        .field("receivers", plan.receivers)
        .finish();
    return out;
}

// The string form is the same named dump, made by debug::to_string rather than written out here.
std::string to_string(const MulticastPlan& plan) { return debug::to_string(plan); }

std::ostream& operator<<(std::ostream& out, const ScheduledSenderRow& sender) {
    debug::Struct(out, "ScheduledSenderRow")
        .field("row", sender.row)
        .field("start_cycles", sender.start_cycles)
        .field("end_cycles", sender.end_cycles)
        .finish();
    return out;
}

std::string to_string(const ScheduledSenderRow& sender) {
    return debug::to_string(sender);
}

} // namespace tarnwick::exchange
