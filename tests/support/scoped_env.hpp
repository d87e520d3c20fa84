#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace gw::test {

// Sets an environment variable (or removes it, for no value) for the life of the object and
// restores the earlier value afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* saved = std::getenv(name_.c_str())) saved_ = saved;
        set(value);
    }
    ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const char* value) const {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> saved_;
};

// Pins the local time zone (TZ) for the life of the object.
class ScopedTimeZone : public ScopedEnv {
  public:
    explicit ScopedTimeZone(const char* zone) : ScopedEnv("TZ", zone) {}
};

}  // namespace gw::test
