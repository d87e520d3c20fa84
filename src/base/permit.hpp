#pragma once

#include <semaphore>

namespace gw {

// A one-holder permit; `PermitHold` takes it and gives it back on every path out of its scope.
using Permit = std::binary_semaphore;

class PermitHold {
  public:
    explicit PermitHold(Permit& permit) : permit_(permit) { permit_.acquire(); }
    ~PermitHold() { permit_.release(); }
    PermitHold(const PermitHold&) = delete;
    PermitHold& operator=(const PermitHold&) = delete;

  private:
    Permit& permit_;
};

}  // namespace gw
