#pragma once

// The words around a library error: which field of the description it comes from, the value as
// the user wrote it, the rule or limit it breaks and how to mend it. The library's own debug form
// stays at the end of the line, for reports.

#include "tarnwick/driver/description.hpp"

#include "tarnwick/error.hpp"

#include <string_view>

namespace tarnwick::driver {

// A transfer that `resolve` or the phase builder rejects; `what` says which ("the library
// rejects the transfer", "the transfer cannot be placed").
[[nodiscard]] InputError transfer_fault(const TransferDescription& transfer,
                                        const ExchangeError& error, std::string_view what);

// A host transfer whose packets or programs the library cannot assemble.
[[nodiscard]] InputError host_transfer_fault(const HostTransferDescription& host,
                                             const ExchangeError& error);

// " (library: Count(32))"
[[nodiscard]] std::string library_form(const ExchangeError& error);

} // namespace tarnwick::driver
