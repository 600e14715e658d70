// The error a platform component raises when an operation cannot be done (a port that
// does not open, a setting the component rejects). Its text is the error's description.
#pragma once

#include <stdexcept>

namespace zq {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zq
