#pragma once
// The project's own error types. Links report device failures as values;
// these are for the few places where an error must travel (the TCP and HTTP
// clients, and number conversions asked to raise).
#include <stdexcept>
#include <string>

namespace st {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Network failure of the HTTP client: refused, time-out, peer closed.
class IoError : public Error {
public:
    using Error::Error;
};

// A text that is not a number where a number was required.
class ConversionError : public Error {
public:
    using Error::Error;
};

}  // namespace st
