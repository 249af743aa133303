// The one error of every media reader and writer: a file that is not what it claims to
// be, or a value a format cannot hold. The message names the problem (and where in the
// data it lies); the toolkit prefixes the file's name.
#pragma once

#include <stdexcept>

namespace formats {

class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace formats
